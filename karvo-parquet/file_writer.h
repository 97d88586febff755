// A Parquet file written front to back through a sink: "PAR1", the column
// chunks of each row group as it fills, then the footer, its length and
// "PAR1". It holds at most the open row group's compressed pages; a sink
// error stops the file, and the caller discards what the sink received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-parquet/column_writer.h"
#include "karvo-parquet/metadata.h"
#include "karvo-parquet/schema.h"

namespace karvo_parquet {

struct WriterOptions {
  static constexpr int64_t kRowGroupRows = 1'048'576;
  static constexpr int64_t kPageBytes = int64_t{1} << 20;

  int64_t row_group_rows = kRowGroupRows;
  /// Uncompressed values per page before it is closed.
  int64_t page_bytes = kPageBytes;
  /// The footer's `created_by`: "<application> version <version>".
  std::string created_by;
  KeyValues key_values;
};

/// Receives the file's bytes in order.
using Sink = std::function<karvo::Result<void>(std::string_view bytes)>;

class FileWriter {
 public:
  /// Writes the leading magic; fails on a sink error or a column the format
  /// can't describe (an unsized fixed-length column, impossible decimal).
  static karvo::Result<FileWriter> open(std::vector<Column> columns, WriterOptions options,
                                        Sink sink);

  size_t column_count() const { return columns_.size(); }
  ColumnWriter& column(size_t index) { return columns_[index]; }

  /// Rows the open row group still takes.
  int64_t room_in_row_group() const { return options_.row_group_rows - group_rows_; }
  /// Counts `rows` that every column has just received, at most
  /// room_in_row_group(); a full row group goes to the sink.
  karvo::Result<void> add_rows(int64_t rows);
  /// Writes the open row group (if it has rows) and the footer.
  karvo::Result<void> close();

 private:
  FileWriter(std::vector<ColumnWriter> columns, WriterOptions options, Sink sink)
      : columns_(std::move(columns)), options_(std::move(options)), sink_(std::move(sink)) {}
  karvo::Result<void> write(std::string_view bytes);
  karvo::Result<void> flush_row_group();

  std::vector<ColumnWriter> columns_;
  WriterOptions options_;
  Sink sink_;
  int64_t offset_ = 0;
  int64_t group_rows_ = 0;
  std::vector<RowGroupMeta> row_groups_;
};

}  // namespace karvo_parquet
