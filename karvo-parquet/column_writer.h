// One column's values for the open row group: PLAIN-encoded values and
// definition levels collect into a page of about `page_bytes`, which is then
// Snappy-compressed behind its header and kept until the row group ends.
// The append that matches the column's physical type is the caller's duty.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-parquet/schema.h"

namespace karvo_parquet {

/// The largest BYTE_ARRAY value: its page, with the Snappy worst case, must
/// still fit the page header's signed 32-bit sizes.
inline constexpr int64_t kMaxByteArrayBytes = 1'800'000'000;

/// A row group's column chunk: each page's header and compressed bytes,
/// kept page by page so that no buffer grows past what the pages hold.
struct Chunk {
  std::vector<std::string> pages;
  int64_t compressed_bytes = 0;
  int64_t num_values = 0;
  int64_t null_count = 0;
  int64_t uncompressed_bytes = 0;
};

class ColumnWriter {
 public:
  ColumnWriter(Column column, int64_t page_bytes)
      : column_(std::move(column)), page_bytes_(page_bytes) {}

  const Column& column() const { return column_; }
  /// Values (nulls included) appended since the last take_chunk.
  int64_t values_in_group() const { return chunk_values_ + static_cast<int64_t>(levels_.size()); }

  void append_null() {
    levels_.push_back(0);
    ++page_nulls_;
  }
  void append_bool(bool value) {
    levels_.push_back(1);
    if (bool_bits_ % 8 == 0) values_.push_back('\0');
    if (value) values_.back() = static_cast<char>(values_.back() | (1 << (bool_bits_ % 8)));
    ++bool_bits_;
    if (static_cast<int64_t>(values_.size()) >= page_bytes_) finish_page();
  }
  void append_int32(int32_t value) { append_plain(&value, sizeof value); }
  void append_int64(int64_t value) { append_plain(&value, sizeof value); }
  void append_float(float value) { append_plain(&value, sizeof value); }
  void append_double(double value) { append_plain(&value, sizeof value); }
  /// Exactly `type_length` bytes.
  void append_fixed(const uint8_t* bytes) {
    append_plain(bytes, static_cast<size_t>(column_.type_length));
  }
  /// Fails for a value longer than kMaxByteArrayBytes.
  karvo::Result<void> append_bytes(std::string_view value);

  /// Ends the row group's chunk: writes the open page and hands the chunk over.
  Chunk take_chunk();

 private:
  void append_plain(const void* bytes, size_t size) {
    levels_.push_back(1);
    values_.append(static_cast<const char*>(bytes), size);
    if (static_cast<int64_t>(values_.size()) >= page_bytes_) finish_page();
  }
  void finish_page();

  Column column_;
  int64_t page_bytes_;
  // The open page.
  std::vector<uint8_t> levels_;
  std::string values_;
  int64_t page_nulls_ = 0;
  int64_t bool_bits_ = 0;
  // The open row group's finished pages.
  Chunk chunk_;
  int64_t chunk_values_ = 0;
  // Scratch space reused by every page.
  std::string page_;
  std::string compressed_;
};

}  // namespace karvo_parquet
