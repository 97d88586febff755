/*
 * Decides how PostgreSQL columns appear in Arrow and decodes binary `numeric` values. `classify`
 * turns a column's type and modifier into a `Col`, from which `arrow_type` derives the Arrow type.
 * Numerics have two routes: text written straight from the base-10000 groups, and a scaled integer
 * computed directly where possible, with the text route as fallback. Both routes must give the
 * same values and errors, so a change to one has to be matched in the other.
 */
#include "plugins/postgres/types.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "plugins/postgres/scaled_decimal.h"

namespace karvo_postgres {
namespace {

// Object identifiers of PostgreSQL's built-in types (pg_type.dat).
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
              kJson = 114, kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpchar = 1042,
              kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184,
              kNumeric = 1700, kUuid = 2950, kJsonb = 3802;

// A numeric modifier is (precision << 16 | scale) + 4; below 4 nothing was declared.
constexpr int kNumericModifierOffset = 4;
// The most digits an Arrow decimal128 can declare.
constexpr int kMaxDecimalPrecision = 38;

// Values of the header's sign word. A word that is none of these four is read as positive.
constexpr std::uint16_t kNumericNegative = 0x4000;
constexpr std::uint16_t kNumericNaN = 0xC000;
constexpr std::uint16_t kNumericPlusInfinity = 0xD000;
constexpr std::uint16_t kNumericMinusInfinity = 0xF000;
constexpr std::size_t kNumericHeaderBytes = 8;

// `Decimal` is only provisional for `numeric`: `classify` still has to look at the modifier, which
// may turn it into text.
std::optional<Kind> builtin_kind(Oid type) {
  switch (type) {
    case kBool:
      return Kind::Boolean;
    case kInt2:
      return Kind::Int16;
    case kInt4:
      return Kind::Int32;
    case kInt8:
      return Kind::Int64;
    case kFloat4:
      return Kind::Float32;
    case kFloat8:
      return Kind::Float64;
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
    case kUnknown:
      return Kind::Text;
    case kDate:
      return Kind::Date;
    case kTime:
      return Kind::Time;
    case kTimestamp:
      return Kind::Timestamp;
    case kTimestampTz:
      return Kind::TimestampTz;
    case kUuid:
      return Kind::Uuid;
    case kJson:
      return Kind::Json;
    case kJsonb:
      return Kind::Jsonb;
    case kBytea:
      return Kind::Bytes;
    case kNumeric:
      return Kind::Decimal;
    default:
      return std::nullopt;
  }
}

Col numeric_col(int modifier) {
  if (modifier < kNumericModifierOffset) return {Kind::NumericText};
  // For numeric(10,2) the modifier is 655366; less 4 it is 655362, whose upper half is 10 and
  // lower half 2.
  const int packed = modifier - kNumericModifierOffset;
  const int precision = (packed >> 16) & 0xFFFF;
  // The cast restores the sign, so a lower half of 0xFFFE is -2 and the range check sends the
  // column to text.
  const int scale = static_cast<std::int16_t>(packed & 0xFFFF);
  if (precision < 1 || precision > kMaxDecimalPrecision || scale < 0 || scale > precision) {
    return {Kind::NumericText};
  }
  return {Kind::Decimal, static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(scale)};
}

// Reads a big-endian word; the caller must have checked that both bytes exist. The unsigned casts
// keep bytes from 0x80 up from being extended with sign bits.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// One base-10000 digit group, with leading zeros when `padded`. Plain
// appends: this runs for every numeric cell.
void append_group(std::string& out, int group, bool padded) {
  char digits[4];
  // Only the lowest four decimal digits survive, so a group of 10000 comes out as zeros.
  for (int i = 3; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + group % 10);
    group /= 10;
  }
  // 5 gives "0005" padded and "5" otherwise. The last digit is never skipped, so an unpadded 0
  // still prints "0".
  int first = 0;
  while (!padded && first < 3 && digits[first] == '0') ++first;
  out.append(digits + first, static_cast<std::size_t>(4 - first));
}

}  // namespace

bool is_builtin(Oid type) { return builtin_kind(type).has_value(); }

karvo::Result<Col> classify(const Column& column) {
  // Built-in types are settled first, without the catalog fields.
  if (auto kind = builtin_kind(column.type)) {
    if (*kind == Kind::Decimal) return numeric_col(column.modifier);
    return Col{*kind};
  }
  if (column.is_enum) return Col{Kind::Enum};
  return karvo::fail(
      fmt::format("column `{}` has type `{}`, which KARVO can't read yet; cast it in the query, "
                  "e.g. `{}::text`",
                  column.name, column.type_name, column.name));
}

karvo_arrow::DataType arrow_type(const Col& col) {
  using karvo_arrow::DataType;
  using karvo_arrow::TimeUnit;
  switch (col.kind) {
    case Kind::Boolean:
      return DataType::boolean();
    case Kind::Int16:
      return DataType::int16();
    case Kind::Int32:
      return DataType::int32();
    case Kind::Int64:
      return DataType::int64();
    case Kind::Float32:
      return DataType::float32();
    case Kind::Float64:
      return DataType::float64();
    case Kind::Date:
      return DataType::date32();
    case Kind::Time:
      return DataType::time64(TimeUnit::Microsecond);
    case Kind::Timestamp:
      return DataType::timestamp(TimeUnit::Microsecond);
    case Kind::TimestampTz:
      return DataType::timestamp(TimeUnit::Microsecond, "UTC");
    case Kind::Bytes:
      return DataType::binary();
    case Kind::Decimal:
      return DataType::decimal128(col.precision, col.scale);
    case Kind::Text:
    case Kind::Uuid:
    case Kind::Json:
    case Kind::Jsonb:
    case Kind::NumericText:
    case Kind::Enum:
      return DataType::utf8();
  }
  // The switch names every `Kind` and has no default, so compilers can warn when a new one isn't
  // handled.
  return DataType::utf8();
}

// Both length checks come before the first append, which is what keeps `out` unchanged on failure.
// With weight 1, scale 2 and groups 1234, 5, 5000, the whole part is "1234" then "0005", and the
// fraction "5000" is cut to "50".
karvo::Result<void> append_numeric_text(std::string_view bytes, std::string& out) {
  if (bytes.size() < kNumericHeaderBytes) return karvo::fail("short numeric");
  const int ndigits = read_u16(bytes, 0);
  // The first group counts units of 10000^weight; a negative weight puts it after the point.
  const int weight = static_cast<std::int16_t>(read_u16(bytes, 2));
  const std::uint16_t sign = read_u16(bytes, 4);
  const int dscale = read_u16(bytes, 6);
  if (bytes.size() < kNumericHeaderBytes + 2 * static_cast<std::size_t>(ndigits)) {
    return karvo::fail("short numeric");
  }
  if (sign == kNumericNaN || sign == kNumericPlusInfinity || sign == kNumericMinusInfinity) {
    out += sign == kNumericNaN ? "NaN" : sign == kNumericPlusInfinity ? "Infinity" : "-Infinity";
    return {};
  }
  auto digit = [&](int pos) -> int {
    // Groups that aren't stored count as zero, on either side: with weight -2 the fraction starts
    // at position -1, so a single group 12 gives 0.00000012.
    if (pos < 0 || pos >= ndigits) return 0;
    return read_u16(bytes, kNumericHeaderBytes + 2 * static_cast<std::size_t>(pos));
  };
  if (sign == kNumericNegative) out += '-';
  if (weight < 0) out += '0';
  bool written = false;
  for (int pos = 0; pos <= weight; ++pos) {
    const int d = digit(pos);
    // Leading zero groups are skipped except the last one before the point, so that at least "0"
    // is written.
    if (!written && d == 0 && pos < weight) continue;
    append_group(out, d, written);
    written = true;
  }
  if (dscale == 0) return {};
  out += '.';
  const std::size_t fraction = out.size();
  // Whole groups are appended until the display scale is covered, then the excess is cut off
  // without rounding: 500 becomes "0500" and, at scale 2, "05".
  for (int pos = weight + 1; out.size() - fraction < static_cast<std::size_t>(dscale); ++pos) {
    append_group(out, digit(pos), true);
  }
  out.resize(fraction + static_cast<std::size_t>(dscale));
  return {};
}

karvo::Result<std::string> numeric_text(std::string_view bytes) {
  std::string text;
  auto appended = append_numeric_text(bytes, text);
  if (!appended) return karvo::unexpected(appended.error());
  return text;
}

namespace {

// Up to nine base-10,000 digits (36 decimal ones) always fit 128 bits, so
// the common values convert without a text; everything else, including
// every value that fails, goes through the text, which defines the result.
constexpr int kMaxDirectDigits = 9;
// 10^38 is the largest power of ten that fits a signed 128-bit integer.
constexpr int kMaxPowerOfTen = 38;

constexpr std::array<Int128, kMaxPowerOfTen + 1> powers_of_ten() {
  std::array<Int128, kMaxPowerOfTen + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}
constexpr auto kPowersOfTen = powers_of_ten();

// The value as the text would give it, or nothing when the text must decide.
std::optional<Int128> direct_scaled(std::string_view bytes, int scale) {
  if (bytes.size() < kNumericHeaderBytes) return std::nullopt;
  const int ndigits = read_u16(bytes, 0);
  const int weight = static_cast<std::int16_t>(read_u16(bytes, 2));
  const std::uint16_t sign = read_u16(bytes, 4);
  const int dscale = read_u16(bytes, 6);
  if (ndigits > kMaxDirectDigits || bytes.size() < kNumericHeaderBytes + 2 * static_cast<std::size_t>(ndigits)) {
    return std::nullopt;
  }
  if (sign == kNumericNaN || sign == kNumericPlusInfinity || sign == kNumericMinusInfinity) return std::nullopt;
  Int128 digits = 0;
  for (int i = 0; i < ndigits; ++i) {
    const int d = read_u16(bytes, kNumericHeaderBytes + 2 * static_cast<std::size_t>(i));
    // The text route keeps just the low four digits of such a group, so plain arithmetic would
    // give another value.
    if (d >= 10000) return std::nullopt;
    digits = digits * 10000 + d;
  }
  // value = digits * 10^exponent; the text keeps dscale places after the point.
  int exponent = 4 * (weight - ndigits + 1);
  // Digits beyond the display scale are cut, as in the text. A group of 1 with weight -1 and
  // display scale 2 has exponent -4, so two digits go and 0 is left.
  if (-exponent > dscale) {
    const int dropped = -exponent - dscale;
    // At most 36 digits were read, so dropping more than 38 leaves 0, and the table isn't indexed
    // past its end.
    digits = dropped > kMaxPowerOfTen ? 0 : digits / kPowersOfTen[static_cast<std::size_t>(dropped)];
    exponent = -dscale;
  }
  // 12.34 stored as groups 12 and 3400 is 123400 with exponent -4, cut to 1234 with -2. At scale 2
  // the shift is 0; at scale 4 it is 2, giving 123400.
  const int shift = exponent + scale;
  Int128 scaled = 0;
  // Zero is settled first because it fits whatever the shift.
  if (digits == 0) {
    scaled = 0;
  } else if (shift >= 0) {
    if (shift > kMaxPowerOfTen) return std::nullopt;
    if (__builtin_mul_overflow(digits, kPowersOfTen[static_cast<std::size_t>(shift)], &scaled)) return std::nullopt;
  } else {
    if (-shift > kMaxPowerOfTen) return std::nullopt;
    const Int128 unit = kPowersOfTen[static_cast<std::size_t>(-shift)];
    // A remainder means the scale would lose nonzero digits; the text route then words the error.
    if (digits % unit != 0) return std::nullopt;
    scaled = digits / unit;
  }
  return sign == kNumericNegative ? -scaled : scaled;
}

}  // namespace

karvo::Result<Int128> numeric_scaled(std::string_view bytes, std::uint8_t scale) {
  // An empty result isn't an error yet. NaN, for example, goes on to become the text "NaN", which
  // `scaled_decimal` refuses.
  if (auto direct = direct_scaled(bytes, scale)) return *direct;
  auto text = numeric_text(bytes);
  if (!text) return karvo::unexpected(text.error());
  return scaled_decimal(*text, static_cast<std::int8_t>(scale));
}

}  // namespace karvo_postgres
