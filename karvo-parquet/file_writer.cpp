/*
 * Writes a Parquet file front to back through the sink. open checks the columns and sends the
 * magic; the caller then fills the columns and reports rows through add_rows, which flushes the
 * row group once it is full; close flushes the rest and appends the footer. The bytes all pass
 * through write, so offset_ is the file position that the chunk metadata records, while
 * row_groups_ gathers what the footer needs.
 */
#include "karvo-parquet/file_writer.h"

#include <fmt/format.h>

#include <cassert>
#include <climits>

namespace karvo_parquet {

namespace {

constexpr std::string_view kMagic = "PAR1";
constexpr size_t kFooterLengthBytes = 4;

karvo::Result<void> check_column(const Column& column) {
  if (column.physical == PhysicalType::FixedLenByteArray && column.type_length <= 0) {
    return karvo::fail(fmt::format(
        "column `{}`: a fixed-length column needs a length of at least 1 byte", column.name));
  }
  // Null for a column with no logical type or a different one, which skips the decimal check.
  const auto* decimal = column.logical ? std::get_if<DecimalType>(&*column.logical) : nullptr;
  if (decimal &&
      (decimal->precision < 1 || decimal->scale < 0 || decimal->scale > decimal->precision)) {
    return karvo::fail(
        fmt::format("column `{}`: a decimal needs a precision of at least 1 and a scale from 0 to "
                    "the precision, got precision {} and scale {}",
                    column.name, decimal->precision, decimal->scale));
  }
  return {};
}

}  // namespace

karvo::Result<FileWriter> FileWriter::open(std::vector<Column> columns, WriterOptions options,
                                           Sink sink) {
  assert(options.row_group_rows > 0 && options.row_group_rows <= INT32_MAX &&
         "FileWriter: a page's value count must fit 32 bits");
  std::vector<ColumnWriter> writers;
  writers.reserve(columns.size());
  for (auto& column : columns) {
    // The columns are all checked before the magic goes out, so a refused column leaves the sink
    // untouched.
    auto checked = check_column(column);
    if (!checked) return karvo::unexpected(checked.error());
    writers.emplace_back(std::move(column), options.page_bytes);
  }
  FileWriter writer(std::move(writers), std::move(options), std::move(sink));
  auto magic = writer.write(kMagic);
  if (!magic) return karvo::unexpected(magic.error());
  return writer;
}

karvo::Result<void> FileWriter::write(std::string_view bytes) {
  auto written = sink_(bytes);
  if (!written) return written;
  offset_ += static_cast<int64_t>(bytes.size());
  return {};
}

karvo::Result<void> FileWriter::add_rows(int64_t rows) {
  assert(rows >= 0 && rows <= room_in_row_group() && "FileWriter: rows beyond the row group");
  group_rows_ += rows;
  // With 1000 rows per group, 900 counted and 100 more, the room is 0 and the flush runs; 99 more
  // would leave the group open.
  if (room_in_row_group() > 0) return {};
  return flush_row_group();
}

karvo::Result<void> FileWriter::flush_row_group() {
  RowGroupMeta group;
  group.num_rows = group_rows_;
  for (auto& column : columns_) {
    // take_chunk resets this count, so the comparison has to come first.
    assert(column.values_in_group() == group_rows_ &&
           "FileWriter: every column gets one value per row");
    Chunk chunk = column.take_chunk();
    // offset_ is still the start of this chunk here; the page writes below move it on.
    group.chunks.push_back({offset_, chunk.num_values, chunk.null_count, chunk.uncompressed_bytes,
                            chunk.compressed_bytes});
    for (const std::string& page : chunk.pages) {
      auto written = write(page);
      if (!written) return written;
    }
  }
  row_groups_.push_back(std::move(group));
  group_rows_ = 0;
  return {};
}

karvo::Result<void> FileWriter::close() {
  // Without this test, a file whose last group has just been flushed would gain an empty row
  // group.
  if (group_rows_ > 0) {
    auto flushed = flush_row_group();
    if (!flushed) return flushed;
  }
  std::vector<Column> columns;
  for (const auto& column : columns_) columns.push_back(column.column());
  const std::string footer =
      encode_file_metadata(columns, row_groups_, options_.key_values, options_.created_by);
  const auto length = static_cast<uint32_t>(footer.size());
  char length_bytes[kFooterLengthBytes];
  for (size_t b = 0; b < kFooterLengthBytes; ++b)
    length_bytes[b] = static_cast<char>((length >> (8 * b)) & 0xFF);
  // A reader works backwards from the end: the magic, then the length, then the footer that many
  // bytes before it.
  for (std::string_view piece :
       {std::string_view(footer), std::string_view(length_bytes, kFooterLengthBytes), kMagic}) {
    auto written = write(piece);
    if (!written) return written;
  }
  return {};
}

}  // namespace karvo_parquet
