// Array: one immutable column of Arrow data with its validity bitmap. Arrays
// share their buffers, so copying one and slicing one are O(1). Value access
// does not check the type or the index: asking an Int64 array for text, or
// for row `length()`, is a programming error (asserted in debug builds).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "karvo-arrow/bits.h"
#include "karvo-arrow/buffer.h"
#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"

namespace karvo_arrow {

class Array {
 public:
  static constexpr int64_t kUnknownNullCount = -1;

  /// An empty Null array.
  Array() = default;
  /// Buffers in Arrow's order: none for Null; otherwise the validity bitmap
  /// (empty when every value is valid), then the values (or the offsets and
  /// the data for Utf8 and Binary). `offset` counts values, not bytes.
  Array(DataType type, int64_t length, std::vector<Buffer> buffers, int64_t null_count = kUnknownNullCount,
        int64_t offset = 0);

  /// `length` nulls of any type.
  static Array nulls(const DataType& type, int64_t length);

  const DataType& type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t offset() const { return offset_; }
  const std::vector<Buffer>& buffers() const { return buffers_; }
  /// Counts the nulls when they are not known yet (after a slice).
  int64_t null_count() const;

  bool is_null(int64_t i) const {
    assert(i >= 0 && i < length_ && "Array: row out of range");
    if (type_.id == TypeId::Null) return true;
    const Buffer& validity = buffers_[0];
    return !validity.is_empty() && !bits::get(validity.data(), offset_ + i);
  }
  bool is_valid(int64_t i) const { return !is_null(i); }

  /// A fixed-width value read as T (int32_t for Date32 and Time32, int64_t
  /// for Timestamp, uint16_t for the bits of a Float16, ...).
  template <typename T>
  T value(int64_t i) const {
    assert(static_cast<int>(sizeof(T) * 8) == bit_width(type_.id) && "Array: value type of the wrong width");
    T out;
    std::memcpy(&out, buffers_[1].data() + (offset_ + i) * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return out;
  }
  bool bool_value(int64_t i) const { return bits::get(buffers_[1].data(), offset_ + i); }
  /// Utf8, LargeUtf8, Binary, LargeBinary.
  std::string_view bytes_value(int64_t i) const;
  /// Decimal128 and Decimal256: the value's little-endian two's complement bytes.
  const uint8_t* fixed_bytes(int64_t i) const {
    return buffers_[1].data() + (offset_ + i) * (bit_width(type_.id) / 8);
  }
  /// Start and end of value i's bytes inside the data buffer (binary-like only).
  std::pair<int64_t, int64_t> value_range(int64_t i) const;

  /// Rows [offset, offset + length) of this array, sharing its buffers.
  Array slice(int64_t offset, int64_t length) const;

 private:
  DataType type_;
  int64_t length_ = 0;
  int64_t offset_ = 0;
  int64_t null_count_ = 0;
  std::vector<Buffer> buffers_;
};

/// Same type, length, nulls and values (buffers and offsets may differ).
bool equals(const Array& left, const Array& right);

/// Checks that the buffers hold what the type, length and offset promise:
/// buffer sizes, offsets that start inside the data and never go backwards.
/// Arrays from outside (IPC) pass this before anyone reads them.
karvo::Result<void> validate(const Array& array);

}  // namespace karvo_arrow
