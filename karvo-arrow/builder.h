// ArrayBuilder: appends values of one type and finishes into an Array. One
// builder serves every type; the append call must suit the type (append_int
// for integers, dates, times and timestamps, append_bytes for Utf8 and
// Binary, ...), which is asserted, not checked: a mismatch is a programming error.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "karvo-arrow/array.h"
#include "karvo-arrow/decimal.h"

namespace karvo_arrow {

class ArrayBuilder {
 public:
  explicit ArrayBuilder(DataType type);

  void reserve(int64_t rows);
  void append_null();
  void append_bool(bool value);
  /// Signed and unsigned integers, Date32/64, Time32/64, Timestamp: stored in
  /// the type's width (truncated, so callers range-check narrowing).
  void append_int(int64_t value);
  void append_uint(uint64_t value);
  /// Float32, Float64, and Float16 (rounded to the nearest half).
  void append_float(double value);
  /// Utf8, LargeUtf8, Binary, LargeBinary.
  void append_bytes(std::string_view value);
  /// Decimal128: the unscaled integer.
  void append_decimal128(Int128 unscaled);
  /// Decimal128 or Decimal256: the value's little-endian bytes, 16 or 32 of them.
  void append_fixed_bytes(const uint8_t* bytes);

  int64_t length() const { return length_; }
  /// The array built so far; the builder starts over empty.
  Array finish();

 private:
  void mark_valid();
  void append_raw(const void* bytes, size_t count);

  DataType type_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  std::vector<uint8_t> validity_;  // empty until the first null
  std::vector<uint8_t> values_;    // values, or offsets for binary-like types
  std::vector<uint8_t> data_;      // binary-like types only
};

/// The half-precision bits nearest to `value` (round to nearest even).
uint16_t float_to_half(float value);
float half_to_float(uint16_t bits);

}  // namespace karvo_arrow
