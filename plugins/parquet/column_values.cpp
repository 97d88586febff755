/*
 * append_column sends binary-like arrays to append_bytes and the rest to append_fixed_width, which
 * picks a loop by type id. Its value loops run on each_value, which handles nulls and gives back
 * the index of the first value a conversion refuses, or -1. append_column turns that index into a
 * row number and a message. Values before the refused one are already in the column writer by
 * then, so a failure leaves that column partly filled.
 */
#include "plugins/parquet/column_values.h"

#include <fmt/format.h>

#include <climits>

#include "plugins/parquet/column_types.h"

namespace karvo_plugin_parquet {

namespace {

using karvo_arrow::Array;
using karvo_arrow::TimeUnit;
using karvo_arrow::TypeId;
using karvo_parquet::ColumnWriter;

constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kMillisPerDay = 86'400'000;
// This is the full width of a Decimal256, the longest value append_decimals has to reverse.
constexpr size_t kMaxDecimalBytes = 32;

// Calls `append(i)` for each valid row and appends nulls for the others;
// `append` gives false for a value it can't store, which ends the loop.
template <typename Append>
int64_t each_value(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer,
                   Append&& append) {
  // Asked once per call, so an array without nulls skips the is_null test on its rows.
  const bool has_nulls = array.null_count() > 0;
  for (int64_t i = offset; i < offset + count; ++i) {
    if (has_nulls && array.is_null(i)) {
      writer.append_null();
      continue;
    }
    // The index counts from the array's row 0, not from `offset`; append_column relies on that
    // when it adds `first_row`.
    if (!append(i)) return i;
  }
  return -1;
}

// T decides how a narrow value widens: the byte 0xFF becomes -1 as int8_t and 255 as uint8_t. A
// uint32_t of 4294967295 becomes -1 with the same 32 bits.
template <typename T>
int64_t append_int32s(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  return each_value(array, offset, count, writer, [&](int64_t i) {
    writer.append_int32(static_cast<int32_t>(array.value<T>(i)));
    return true;
  });
}

template <typename T>
int64_t append_int64s(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  return each_value(array, offset, count, writer, [&](int64_t i) {
    writer.append_int64(static_cast<int64_t>(array.value<T>(i)));
    return true;
  });
}

int64_t append_date64s(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  return each_value(array, offset, count, writer, [&](int64_t i) {
    const int64_t millis = array.value<int64_t>(i);
    // Instants before 1970 that aren't whole days belong to the day they fall in.
    int64_t days = millis / kMillisPerDay;
    // Division truncates toward zero, so -1 ms gives day 0 with remainder -1 and is moved to day
    // -1. Exactly -86400000 ms has remainder 0 and stays at day -1.
    if (millis % kMillisPerDay < 0) --days;
    // Tested before the cast, which would wrap: INT64_MAX ms is about 106751991167 days, far above
    // the 32-bit limit of 2147483647.
    if (days < INT32_MIN || days > INT32_MAX) return false;
    writer.append_int32(static_cast<int32_t>(days));
    return true;
  });
}

int64_t append_time32s(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  const bool seconds = array.type().unit == TimeUnit::Second;
  return each_value(array, offset, count, writer, [&](int64_t i) {
    int32_t value = array.value<int32_t>(i);
    // Units other than seconds pass unchanged. The largest count that fits is 2147483 seconds, as
    // 2147483000 ms; 2147484 overflows, and the return keeps the wrapped product from being
    // appended.
    if (seconds && __builtin_mul_overflow(value, static_cast<int32_t>(kMillisPerSecond), &value))
      return false;
    writer.append_int32(value);
    return true;
  });
}

int64_t append_timestamps(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  const bool seconds = array.type().unit == TimeUnit::Second;
  return each_value(array, offset, count, writer, [&](int64_t i) {
    int64_t value = array.value<int64_t>(i);
    // Only seconds are scaled; finer units keep their number. 9223372036854775 seconds still fits
    // as milliseconds, one more doesn't.
    if (seconds && __builtin_mul_overflow(value, kMillisPerSecond, &value)) return false;
    writer.append_int64(value);
    return true;
  });
}

// Arrow keeps decimals little-endian in 16 or 32 bytes; Parquet wants the
// low `width` bytes big-endian. The bytes dropped must be sign extension,
// or the value has more digits than the column's precision allows.
int64_t append_decimals(const Array& array, int64_t offset, int64_t count, ColumnWriter& writer) {
  const auto arrow_bytes = static_cast<size_t>(karvo_arrow::bit_width(array.type().id) / 8);
  const auto width = static_cast<size_t>(decimal_bytes(array.type().precision));
  // One buffer serves all rows of the call; each non-null value overwrites its first `width`
  // bytes.
  uint8_t big_endian[kMaxDecimalBytes];
  return each_value(array, offset, count, writer, [&](int64_t i) {
    const uint8_t* value = array.fixed_bytes(i);
    // The top bit of the highest byte kept gives the sign that the dropped bytes must repeat. At
    // precision 3 the width is 2: 99999 is 9F 86 01 00 and on, so the kept top byte 0x86 asks for
    // 0xFF, but the next byte is 01 and the value is refused. For -1 every byte is 0xFF and it
    // passes.
    const uint8_t sign = (value[width - 1] & 0x80) != 0 ? 0xFF : 0x00;
    for (size_t b = width; b < arrow_bytes; ++b) {
      if (value[b] != sign) return false;
    }
    // Reverses the kept bytes: 258, stored as 02 01, goes out as 01 02.
    for (size_t b = 0; b < width; ++b) big_endian[b] = value[width - 1 - b];
    writer.append_fixed(big_endian);
    return true;
  });
}

// Has its own loop because the writer itself can refuse a byte value. That error is returned as it
// came, so each_value's row index has no use here.
karvo::Result<void> append_bytes(const Array& array, int64_t offset, int64_t count,
                                 ColumnWriter& writer) {
  const bool has_nulls = array.null_count() > 0;
  for (int64_t i = offset; i < offset + count; ++i) {
    if (has_nulls && array.is_null(i)) {
      writer.append_null();
      continue;
    }
    auto appended = writer.append_bytes(array.bytes_value(i));
    if (!appended) return appended;
  }
  return {};
}

// The row of the first value that failed, or -1.
int64_t append_fixed_width(const Array& array, int64_t offset, int64_t count,
                           ColumnWriter& writer) {
  switch (array.type().id) {
    case TypeId::Null:
      // A Null array has no values to read, so only `count` matters and `offset` is ignored.
      for (int64_t i = 0; i < count; ++i) writer.append_null();
      return -1;
    case TypeId::Boolean:
      return each_value(array, offset, count, writer, [&](int64_t i) {
        writer.append_bool(array.bool_value(i));
        return true;
      });
    case TypeId::Int8:
      return append_int32s<int8_t>(array, offset, count, writer);
    case TypeId::Int16:
      return append_int32s<int16_t>(array, offset, count, writer);
    case TypeId::Int32:
    case TypeId::Date32:
      return append_int32s<int32_t>(array, offset, count, writer);
    case TypeId::UInt8:
      return append_int32s<uint8_t>(array, offset, count, writer);
    case TypeId::UInt16:
      return append_int32s<uint16_t>(array, offset, count, writer);
    // Unsigned 32- and 64-bit values keep their bits; the logical type says unsigned.
    case TypeId::UInt32:
      return append_int32s<uint32_t>(array, offset, count, writer);
    case TypeId::Int64:
    case TypeId::Time64:
      return append_int64s<int64_t>(array, offset, count, writer);
    case TypeId::UInt64:
      return append_int64s<uint64_t>(array, offset, count, writer);
    case TypeId::Float16:
      return each_value(array, offset, count, writer, [&](int64_t i) {
        // The half float is moved as raw bits, low byte first: 1.0 is 0x3C00 and becomes 00 3C.
        const uint16_t bits = array.value<uint16_t>(i);
        const uint8_t little_endian[] = {static_cast<uint8_t>(bits & 0xFF),
                                         static_cast<uint8_t>(bits >> 8)};
        writer.append_fixed(little_endian);
        return true;
      });
    case TypeId::Float32:
      return each_value(array, offset, count, writer, [&](int64_t i) {
        writer.append_float(array.value<float>(i));
        return true;
      });
    case TypeId::Float64:
      return each_value(array, offset, count, writer, [&](int64_t i) {
        writer.append_double(array.value<double>(i));
        return true;
      });
    case TypeId::Date64:
      return append_date64s(array, offset, count, writer);
    case TypeId::Time32:
      return append_time32s(array, offset, count, writer);
    case TypeId::Timestamp:
      return append_timestamps(array, offset, count, writer);
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return append_decimals(array, offset, count, writer);
    // append_bytes handles these types. Reaching this point would append nothing, and the -1 below
    // would read as success.
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      break;
  }
  return -1;
}

}  // namespace

karvo::Result<void> append_column(const Array& array, int64_t offset, int64_t count,
                                  uint64_t first_row, std::string_view name, ColumnWriter& writer) {
  if (karvo_arrow::is_binary_like(array.type().id))
    return append_bytes(array, offset, count, writer);
  const int64_t failed = append_fixed_width(array, offset, count, writer);
  if (failed < 0) return {};
  const TypeId id = array.type().id;
  const std::string type = karvo_arrow::display_name(array.type());
  // If two rows came before this array, `first_row` is 3, and a failure at index 1 is reported as
  // row 4.
  const uint64_t row = first_row + static_cast<uint64_t>(failed);
  if (id == TypeId::Decimal128 || id == TypeId::Decimal256) {
    return karvo::fail(
        fmt::format("column `{}` has a {} value at row {} with more digits than its precision",
                    name, type, row));
  }
  // Only Date64, Time32 and Timestamp loops can get here, since the others never refuse a value. A
  // new conversion that can fail needs its own wording.
  return karvo::fail(fmt::format(
      "column `{}` has a {} value at row {} that is out of range in {}, the unit Parquet "
      "stores it in",
      name, type, row, id == TypeId::Date64 ? "days" : "milliseconds"));
}

}  // namespace karvo_plugin_parquet
