/*
 * Turns an array of one type into an array of another by choosing among three row loops. The entry
 * point cast returns the input for equal types, asks can_cast about the pair, and then sends float
 * targets, text or bytes, and integer-like values to separate loops that append to a fresh
 * ArrayBuilder. Integer-like values travel as Int128, so scaling and the range check happen before
 * a value is cut to the target's width. Null sources and pure zone changes skip the loops, and the
 * first value that doesn't fit drops the rows built so far.
 */
#include "karvo-arrow/compute/cast.h"

#include <fmt/format.h>

#include <limits>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/decimal.h"

namespace karvo_arrow::compute {

namespace {

bool is_unsigned(TypeId id) {
  return id == TypeId::UInt8 || id == TypeId::UInt16 || id == TypeId::UInt32 || id == TypeId::UInt64;
}

bool is_integer(TypeId id) {
  return is_unsigned(id) || id == TypeId::Int8 || id == TypeId::Int16 || id == TypeId::Int32 || id == TypeId::Int64;
}

bool is_float(TypeId id) { return id == TypeId::Float16 || id == TypeId::Float32 || id == TypeId::Float64; }
bool is_time(TypeId id) { return id == TypeId::Time32 || id == TypeId::Time64; }
bool is_date(TypeId id) { return id == TypeId::Date32 || id == TypeId::Date64; }
bool is_text(TypeId id) { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }
bool is_bytes(TypeId id) { return id == TypeId::Binary || id == TypeId::LargeBinary; }

// Any integer-like value (integers, dates, times, timestamps) widened.
Int128 integer_at(const Array& array, int64_t row) {
  const TypeId id = array.type().id;
  const int width = bit_width(id);
  // Signedness is settled before width because the same bits mean different numbers: the byte 0xFF
  // is 255 as UInt8 but -1 as Int8.
  if (is_unsigned(id)) {
    if (width == 8) return array.value<uint8_t>(row);
    if (width == 16) return array.value<uint16_t>(row);
    if (width == 32) return array.value<uint32_t>(row);
    return array.value<uint64_t>(row);
  }
  if (width == 8) return array.value<int8_t>(row);
  if (width == 16) return array.value<int16_t>(row);
  if (width == 32) return array.value<int32_t>(row);
  // Int64, Date64, Time64 and Timestamp end here. An id that isn't integer-like would also have
  // its bytes read as one of these widths, so callers must filter first.
  return array.value<int64_t>(row);
}

// Both bounds are inclusive: UInt8 gives 0 to 255, Int8 gives -128 to 127. Int128 is needed
// because UInt64 shifts by 64, past what a 64-bit integer can hold. A type of width 0 must not
// come here, as the signed branch shifts by width - 1.
std::pair<Int128, Int128> integer_range(TypeId id) {
  const int width = bit_width(id);
  if (is_unsigned(id)) return {0, (static_cast<Int128>(1) << width) - 1};
  const Int128 half = static_cast<Int128>(1) << (width - 1);
  return {-half, half - 1};
}

// Integers fall through to integer_at and are rounded once they need more than the 53 bits a
// double holds exactly, so the largest UInt64 becomes 1.8446744073709552e19.
double float_at(const Array& array, int64_t row) {
  const TypeId id = array.type().id;
  if (id == TypeId::Float16) return half_to_float(array.value<uint16_t>(row));
  if (id == TypeId::Float32) return array.value<float>(row);
  if (id == TypeId::Float64) return array.value<double>(row);
  return static_cast<double>(integer_at(array, row));
}

int64_t ticks_per_second(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return 1;
    case TimeUnit::Millisecond: return 1'000;
    case TimeUnit::Microsecond: return 1'000'000;
    case TimeUnit::Nanosecond: return 1'000'000'000;
  }
  return 1;
}

// C++ division drops the fraction towards zero, which would move instants before 1970 forwards.
// For -1 / 1000 the quotient is 0 with remainder -1, so the result is lowered to -1. The divisor
// must be positive, since only the sign of value is looked at.
Int128 floor_div(Int128 value, Int128 divisor) {
  const Int128 quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Ticks per second of a date-like or time-like type (days count 86400 s per tick).
struct Scale {
  Int128 numerator;    // multiply by this
  Int128 denominator;  // then divide (flooring) by this
};

// The factor is the target's tick rate over the source's, kept as a fraction so that days stay
// exact. Date64 to Date32 gives 1 over 1000 * 86400, so 86,400,000 ms make one day; the reverse
// gives 86,400,000 over 1.
Scale scale_between(const DataType& from, const DataType& to) {
  auto ticks = [](const DataType& type) -> std::pair<Int128, Int128> {  // ticks per second as a fraction
    if (type.id == TypeId::Date32) return {1, 86'400};
    if (type.id == TypeId::Date64) return {1'000, 1};
    return {ticks_per_second(type.unit), 1};
  };
  const auto [from_num, from_den] = ticks(from);
  const auto [to_num, to_den] = ticks(to);
  return {to_num * from_den, from_num * to_den};
}

// Casts integer-like values (integers, dates, times, timestamps) value by value.
karvo::Result<Array> cast_integers(const Array& array, const DataType& target, Scale scale) {
  // Date64, Time64 and Timestamp aren't integers by is_integer, so they take the Int64 range,
  // while Time32 and Date32 are held to signed 32 bits.
  const auto [low, high] = integer_range(target.id == TypeId::Time32 || target.id == TypeId::Date32
                                             ? TypeId::Int32
                                             : (is_integer(target.id) ? target.id : TypeId::Int64));
  ArrayBuilder builder(target);
  builder.reserve(array.length());
  for (int64_t row = 0; row < array.length(); ++row) {
    if (array.is_null(row)) {
      builder.append_null();
      continue;
    }
    // Multiplying first keeps the fraction: 45296500 ms to microseconds is 45296500 * 1,000,000 /
    // 1000 = 45296500000, whereas dividing first would lose the half second. The product can't
    // overflow, as a 64-bit value times at most 1,000,000,000 stays far below the Int128 limit.
    const Int128 value = floor_div(integer_at(array, row) * scale.numerator, scale.denominator);
    // The scaled value is checked here because append_int truncates silently. The message shows
    // the source value, which is the one a user can find in the column.
    if (value < low || value > high) {
      return karvo::fail(fmt::format("value {} of a {} column doesn't fit {}", int128_text(integer_at(array, row)),
                                     display_name(array.type()), display_name(target)));
    }
    // Flooring keeps a negative source negative, so -1 ns reaches this test as -1 us instead of
    // passing as midnight.
    if (is_time(target.id) && value < 0) {
      return karvo::fail(fmt::format("value {} of a {} column is not a time of day", int128_text(integer_at(array, row)),
                                     display_name(array.type())));
    }
    // Going through uint64_t keeps the low 64 bits of a UInt64 above the Int64 maximum:
    // 18446744073709551615 is handed over as -1, which has the same bits.
    builder.append_int(static_cast<int64_t>(static_cast<uint64_t>(value)));
  }
  return builder.finish();
}

karvo::Result<Array> cast_to_float(const Array& array, const DataType& target) {
  ArrayBuilder builder(target);
  builder.reserve(array.length());
  for (int64_t row = 0; row < array.length(); ++row) {
    if (array.is_null(row)) builder.append_null();
    else builder.append_float(float_at(array, row));
  }
  return builder.finish();
}

karvo::Result<Array> cast_bytes(const Array& array, const DataType& target) {
  ArrayBuilder builder(target);
  builder.reserve(array.length());
  for (int64_t row = 0; row < array.length(); ++row) {
    if (array.is_null(row)) {
      builder.append_null();
      continue;
    }
    // Appending value by value rebuilds the offsets, so they suit the target's offset width and a
    // slice doesn't carry its neighbours' bytes along.
    auto appended = builder.append_bytes(array.bytes_value(row));
    if (!appended) return karvo::unexpected(appended.error());
  }
  return builder.finish();
}

// Bytes of a variable-width array's values, which must fit 32-bit offsets.
int64_t data_bytes(const Array& array) {
  // Without this return an empty array would ask for the range of row -1.
  if (array.length() == 0) return 0;
  return array.value_range(array.length() - 1).second - array.value_range(0).first;
}

}  // namespace

// Binary to text is left out, since arbitrary bytes need not be valid UTF-8. The dispatch in cast
// leans on this list: a pair added here without a branch there would fall through to
// cast_integers.
bool can_cast(const DataType& from, const DataType& to) {
  if (from == to || from.id == TypeId::Null) return true;
  if (is_integer(from.id) && is_integer(to.id)) return true;
  if ((is_integer(from.id) || is_float(from.id)) && (to.id == TypeId::Float32 || to.id == TypeId::Float64)) return true;
  if (is_date(from.id) && is_date(to.id)) return true;
  if (is_time(from.id) && is_time(to.id)) return true;
  if (from.id == TypeId::Timestamp && to.id == TypeId::Timestamp) return true;
  if (is_text(from.id) && (is_text(to.id) || is_bytes(to.id))) return true;
  return is_bytes(from.id) && is_bytes(to.id);
}

karvo::Result<Array> cast(const Array& array, const DataType& target) {
  const DataType& source = array.type();
  if (source == target) return array;
  if (!can_cast(source, target)) {
    return karvo::fail(fmt::format("cannot cast {} to {}", display_name(source), display_name(target)));
  }
  if (source.id == TypeId::Null) return Array::nulls(target, array.length());
  // Plain integers have no ticks, so the scale is fixed at 1 over 1 instead of being derived from
  // their unused unit field.
  if (is_integer(source.id) && is_integer(target.id)) return cast_integers(array, target, {1, 1});
  if (target.id == TypeId::Float32 || target.id == TypeId::Float64) return cast_to_float(array, target);
  // Units must match for the buffers to be shared. When they differ, cast_integers rescales the
  // values and the zone still changes, because the builder is created with the target type.
  if (source.id == TypeId::Timestamp && source.unit == target.unit) {
    // Only the zone changes: the stored instants stay as they are.
    return Array(target, array.length(), array.buffers(), array.null_count(), array.offset());
  }
  // Measuring up front refuses a column of more than 2,147,483,647 bytes before the copying
  // starts.
  if (is_binary_like(target.id) && !has_large_offsets(target.id) &&
      data_bytes(array) > std::numeric_limits<int32_t>::max()) {
    return karvo::fail(fmt::format("a {} column of {} bytes is too large for {}", display_name(source),
                                   data_bytes(array), display_name(target)));
  }
  if (is_binary_like(target.id)) return cast_bytes(array, target);
  return cast_integers(array, target, scale_between(source, target));
}

}  // namespace karvo_arrow::compute
