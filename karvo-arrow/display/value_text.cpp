/*
 * Appends the text of one array cell to a string, choosing the appender by the array's type id.
 * Null cells are settled first, then each case reads the row at the width its type is stored in.
 * Dates, times and timestamps can fail and return their appender's result, while the other cases
 * always succeed. The overload taking a DayCache does the work; the shorter ones supply a fresh
 * cache or a fresh string around it.
 */
#include "karvo-arrow/display/value_text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-arrow/decimal.h"
#include "karvo-arrow/display/append.h"

// Every cell of a written file passes through here, so the writers append
// into the caller's buffer with hand-rolled digit code instead of formatting
// a new string per cell. Floats live in float_text.cpp, dates, times and
// zones in date_time_text.cpp.

namespace karvo_arrow::display {

namespace {

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The loop variable is unsigned so that bytes from 0x80 up are not negative where char is
  // signed; 0xab gives index 10, then 11.
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
}

// The digits of a Decimal128's unscaled value placed around its point, as
// decimal_text writes them, without the general limb arithmetic.
void append_decimal128(std::string& out, const uint8_t* bytes, int32_t scale) {
  const Int128 value = load_int128(bytes);
  __extension__ typedef unsigned __int128 UInt128;
  // Negating in unsigned arithmetic also works for -2^127, which has no positive signed
  // counterpart.
  UInt128 magnitude = value < 0 ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
  // The magnitude is at most 2^127, which has 39 digits. The text fills from the end backwards,
  // and digits later views this buffer.
  char text[48];
  char* end = text + sizeof text;
  char* begin = end;
  // Most amounts fit 64 bits, where division by ten is a multiplication.
  while (magnitude > UINT64_MAX) {
    *--begin = static_cast<char>('0' + static_cast<unsigned>(magnitude % 10));
    magnitude /= 10;
  }
  // What remains now fits 64 bits. After the wide loop it is never zero, so no false leading zero
  // appears; a value of zero still gets its one digit.
  auto small = static_cast<uint64_t>(magnitude);
  do {
    *--begin = static_cast<char>('0' + small % 10);
    small /= 10;
  } while (small != 0);
  std::string_view digits(begin, static_cast<size_t>(end - begin));
  if (value < 0) out.push_back('-');
  if (scale <= 0) {
    out.append(digits);
    // A scale of -3 turns 7 into "7000", but zero stays "0".
    if (scale < 0 && digits != "0") out.append(static_cast<size_t>(-static_cast<int64_t>(scale)), '0');
    return;
  }
  const auto places = static_cast<size_t>(scale);
  // All digits lie after the point: 5 at scale 2 writes "0.", one zero, then "5".
  if (digits.size() <= places) {
    out.append("0.");
    out.append(places - digits.size(), '0');
    out.append(digits);
    return;
  }
  // Splits before the last places digits: "12345" at scale 2 gives "123" and "45".
  out.append(digits.substr(0, digits.size() - places));
  out.push_back('.');
  out.append(digits.substr(digits.size() - places));
}

}  // namespace

karvo::Result<void> append_value_text(std::string& out, const Array& array, int64_t row, const Options& options) {
  // This cache lives for one call, so going through a column this way works out the date again for
  // each timestamp; pass a DayCache to reuse it.
  DayCache day;
  return append_value_text(out, array, row, options, day);
}

karvo::Result<void> append_value_text(std::string& out, const Array& array, int64_t row, const Options& options,
                                      DayCache& day) {
  // A null cell succeeds and adds nothing, before its stored value is read.
  if (array.is_null(row)) return {};
  switch (array.type().id) {
    case TypeId::Null: return {};
    case TypeId::Boolean: out.append(array.bool_value(row) ? "true" : "false"); return {};
    case TypeId::Int8: append_int(out, array.value<int8_t>(row)); return {};
    case TypeId::Int16: append_int(out, array.value<int16_t>(row)); return {};
    case TypeId::Int32: append_int(out, array.value<int32_t>(row)); return {};
    case TypeId::Int64: append_int(out, array.value<int64_t>(row)); return {};
    case TypeId::UInt8: append_int(out, array.value<uint8_t>(row)); return {};
    case TypeId::UInt16: append_int(out, array.value<uint16_t>(row)); return {};
    case TypeId::UInt32: append_int(out, array.value<uint32_t>(row)); return {};
    case TypeId::UInt64: append_int(out, array.value<uint64_t>(row)); return {};
    case TypeId::Float16: append_float16(out, array.value<uint16_t>(row)); return {};
    case TypeId::Float32: append_float32(out, array.value<float>(row)); return {};
    // The same plain range as float_text has by default; the two must change together to keep
    // cells and single values alike.
    case TypeId::Float64: append_float64(out, array.value<double>(row), 1e-5, 1e16); return {};
    case TypeId::Utf8:
    // Bytes are copied as they are, without quoting or escaping.
    case TypeId::LargeUtf8: out.append(array.bytes_value(row)); return {};
    case TypeId::Binary:
    case TypeId::LargeBinary: append_hex(out, array.bytes_value(row)); return {};
    case TypeId::Date32: return append_date(out, array.value<int32_t>(row));
    case TypeId::Date64: return append_date64(out, array.value<int64_t>(row));
    case TypeId::Time32:
    case TypeId::Time64: return append_time_of(out, array, row);
    case TypeId::Timestamp: return append_timestamp(out, array, row, options, day);
    case TypeId::Decimal128: append_decimal128(out, array.fixed_bytes(row), array.type().scale); return {};
    // Takes the general limb route through a temporary string, as the 128-bit code above cannot
    // hold 32 bytes.
    case TypeId::Decimal256: out.append(decimal_text(array.fixed_bytes(row), 32, array.type().scale)); return {};
  }
  return {};
}

karvo::Result<std::string> value_text(const Array& array, int64_t row, const Options& options) {
  std::string out;
  auto appended = append_value_text(out, array, row, options);
  if (!appended) return karvo::unexpected(appended.error());
  return out;
}

}  // namespace karvo_arrow::display
