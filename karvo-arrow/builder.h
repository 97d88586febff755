// ArrayBuilder: appends values of one type and finishes into an Array. One
// builder serves every type; the append call must suit the type (append_int
// for integers, dates, times and timestamps, append_bytes for Utf8 and
// Binary, ...), which is asserted, not checked: a mismatch is a programming error.
// A builder reused batch after batch keeps its memory: the buffers of a
// finished array come back to it once nothing shares them any more.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "karvo-arrow/array.h"
#include "karvo-arrow/decimal.h"
#include "karvo-base/result.h"

namespace karvo_arrow {

class ArrayBuilder {
 public:
  /// `data_limit_bytes` lowers the most value bytes a Utf8 or Binary builder
  /// holds before append_bytes refuses (by default what 32-bit offsets address).
  explicit ArrayBuilder(DataType type, std::optional<int64_t> data_limit_bytes = std::nullopt);

  void reserve(int64_t rows);
  void append_null();
  void append_bool(bool value);
  /// Signed and unsigned integers, Date32/64, Time32/64, Timestamp: stored in
  /// the type's width (truncated, so callers range-check narrowing).
  void append_int(int64_t value);
  void append_uint(uint64_t value);
  /// Float32, Float64, and Float16 (rounded to the nearest half).
  void append_float(double value);
  /// Utf8, LargeUtf8, Binary, LargeBinary. Fails, appending nothing, when the
  /// array's offsets can't reach past the value.
  karvo::Result<void> append_bytes(std::string_view value);
  /// Decimal128: the unscaled integer.
  void append_decimal128(Int128 unscaled);
  /// Decimal128 or Decimal256: the value's little-endian bytes, 16 or 32 of them.
  void append_fixed_bytes(const uint8_t* bytes);

  int64_t length() const { return length_; }
  /// The bytes the array built so far holds: bitmap, values or offsets, data.
  int64_t size_bytes() const {
    return static_cast<int64_t>(validity_.size() + values_.size() + data_.size());
  }
  /// The array built so far; the builder starts over empty.
  Array finish();

 private:
  struct Spares;
  enum class Slot { Validity, Values, Data };
  static constexpr size_t kSlots = 3;

  std::vector<uint8_t>& slot(Slot which);
  void make_room(Slot which, size_t count);
  void grow(Slot which, size_t count);
  Buffer lend(Slot which);
  void mark_valid();
  void append_raw(const void* bytes, size_t count);

  DataType type_;
  int64_t data_limit_bytes_ = 0;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  std::vector<uint8_t> validity_;  // empty until the first null
  std::vector<uint8_t> values_;    // values, or offsets for binary-like types
  std::vector<uint8_t> data_;      // binary-like types only
  // After a finish, the first growth of a buffer takes back the one the
  // last array used, or sets aside as much as it held.
  bool reclaim_[kSlots] = {};
  size_t last_size_[kSlots] = {};
  std::shared_ptr<Spares> spares_;
};

/// The half-precision bits nearest to `value` (round to nearest even).
uint16_t float_to_half(float value);
float half_to_float(uint16_t bits);

}  // namespace karvo_arrow
