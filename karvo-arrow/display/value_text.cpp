#include "karvo-arrow/display/value_text.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/decimal.h"

namespace karvo_arrow::display {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerDay = kNanosPerSecond * kSecondsPerDay;
// The calendar the date library can represent.
constexpr int64_t kMinDays = -12'687'428;  // -32767-01-01
constexpr int64_t kMaxDays = 11'248'737;   // 32767-12-31

std::string special_float(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

template <typename Float>
std::string shortest(Float value, std::chars_format format) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, format);
  return std::string(text, result.ptr);
}

// The shortest round-trip digits of a finite value and its decimal exponent:
// 1234.5 gives ("12345", 3), 1.5e-7 gives ("15", -7).
template <typename Float>
std::pair<std::string, int> shortest_digits(Float value) {
  const std::string scientific = shortest(std::fabs(value), std::chars_format::scientific);
  const size_t e = scientific.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(), exponent);
  return {digits, exponent};
}

std::string plain_text(const std::string& digits, int exponent, bool whole_needs_point) {
  std::string out;
  if (exponent < 0) {
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    if (whole_needs_point) out += ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return out;
}

template <typename Float>
std::string float_text_of(Float value, double plain_from, double plain_below) {
  if (!std::isfinite(value)) return special_float(value);
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0.0";
  const auto [digits, exponent] = shortest_digits(value);
  const double magnitude = std::pow(10.0, exponent);
  if (magnitude >= plain_from && magnitude < plain_below) return sign + plain_text(digits, exponent, true);
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += "." + digits.substr(1);
  return sign + mantissa + "e" + std::to_string(exponent);
}

std::string year_text(int year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}{:04}", year < 0 ? '-' : '+', std::abs(year));
}

int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && ((value < 0) != (divisor < 0))) ? quotient - 1 : quotient;
}

int64_t nanos_per(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return kNanosPerSecond;
    case TimeUnit::Millisecond:
      return 1'000'000;
    case TimeUnit::Microsecond:
      return 1'000;
    case TimeUnit::Nanosecond:
      return 1;
  }
  return 1;
}

// Splits a count of `unit`s since the epoch into days and nanoseconds of the day.
std::pair<int64_t, int64_t> split_instant(int64_t value, TimeUnit unit) {
  const int64_t per_day = kNanosPerDay / nanos_per(unit);
  const int64_t days = floor_div(value, per_day);
  int64_t rest = value % per_day;
  if (rest < 0) rest += per_day;
  return {days, rest * nanos_per(unit)};
}

// The zone's offset from UTC in seconds at `utc_seconds`.
karvo::Result<int64_t> zone_offset(const std::string& zone, int64_t utc_seconds) {
  const bool is_fixed = !zone.empty() && (zone[0] == '+' || zone[0] == '-');
  if (is_fixed) {
    int hours = 0, minutes = 0;
    const char* p = zone.data() + 1;
    const char* end = zone.data() + zone.size();
    auto parsed = std::from_chars(p, std::min(p + 2, end), hours);
    p = parsed.ptr;
    if (p < end && *p == ':') ++p;
    if (p < end) parsed = std::from_chars(p, end, minutes);
    if (parsed.ec != std::errc() || parsed.ptr != end || hours > 23 || minutes > 59) {
      return karvo::fail(fmt::format("unknown time zone `{}`", zone));
    }
    return (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    const auto info = tz->get_info(date::sys_seconds(std::chrono::seconds(utc_seconds)));
    return static_cast<int64_t>(info.offset.count());
  } catch (const std::exception&) {
    return karvo::fail(fmt::format("unknown time zone `{}`", zone));
  }
}

std::string offset_text(int64_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  seconds = std::llabs(seconds);
  return fmt::format("{}{:02}:{:02}", sign, seconds / 3600, seconds % 3600 / 60);
}

karvo::Result<std::string> timestamp_text(const Array& array, int64_t row, const Options& options) {
  const DataType& type = array.type();
  int64_t value = array.value<int64_t>(row);
  std::string suffix;
  if (type.timezone) {
    const int64_t utc_seconds = floor_div(value, kNanosPerSecond / nanos_per(type.unit));
    auto offset = zone_offset(*type.timezone, utc_seconds);
    if (!offset) return karvo::unexpected(offset.error());
    const int64_t shift = *offset * (kNanosPerSecond / nanos_per(type.unit));
    if (__builtin_add_overflow(value, shift, &value)) return karvo::fail("timestamp out of range");
    suffix = offset_text(*offset);
  }
  const auto [days, nanos] = split_instant(value, type.unit);
  auto date = date_text(days);
  if (!date) return date;
  auto time = time_text(nanos);
  if (!time) return time;
  return *date + options.timestamp_separator + *time + suffix;
}

karvo::Result<std::string> time_of(const Array& array, int64_t row) {
  const int64_t value = array.type().id == TypeId::Time32 ? array.value<int32_t>(row) : array.value<int64_t>(row);
  const int64_t per_day = kNanosPerDay / nanos_per(array.type().unit);
  if (value < 0 || value >= per_day) return karvo::fail(fmt::format("time value {} is outside a day", value));
  return time_text(value * nanos_per(array.type().unit));
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

}  // namespace

std::string float_text(double value, double plain_from, double plain_below) {
  return float_text_of(value, plain_from, plain_below);
}

std::string float32_text(float value) { return float_text_of(value, 1e-6, 1e13); }

std::string float16_text(uint16_t bits) {
  const float value = half_to_float(bits);
  if (!std::isfinite(value)) return special_float(value);
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const auto [digits, exponent] = shortest_digits(value);
  return (std::signbit(value) ? "-" : "") + plain_text(digits, exponent, false);
}

karvo::Result<std::string> date_text(int64_t days) {
  if (days < kMinDays || days > kMaxDays) return karvo::fail(fmt::format("date {} days from 1970-01-01 is out of range", days));
  const date::year_month_day ymd{date::sys_days(date::days(days))};
  return fmt::format("{}-{:02}-{:02}", year_text(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

karvo::Result<std::string> time_text(int64_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerDay) return karvo::fail(fmt::format("time of {} ns is outside a day", nanos));
  const int64_t seconds = nanos / kNanosPerSecond;
  const int64_t fraction = nanos % kNanosPerSecond;
  std::string text = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fraction == 0) return text;
  if (fraction % 1'000'000 == 0) return text + fmt::format(".{:03}", fraction / 1'000'000);
  if (fraction % 1'000 == 0) return text + fmt::format(".{:06}", fraction / 1'000);
  return text + fmt::format(".{:09}", fraction);
}

karvo::Result<std::string> value_text(const Array& array, int64_t row, const Options& options) {
  if (array.is_null(row)) return std::string();
  switch (array.type().id) {
    case TypeId::Null: return std::string();
    case TypeId::Boolean: return std::string(array.bool_value(row) ? "true" : "false");
    case TypeId::Int8: return fmt::format("{}", array.value<int8_t>(row));
    case TypeId::Int16: return fmt::format("{}", array.value<int16_t>(row));
    case TypeId::Int32: return fmt::format("{}", array.value<int32_t>(row));
    case TypeId::Int64: return fmt::format("{}", array.value<int64_t>(row));
    case TypeId::UInt8: return fmt::format("{}", array.value<uint8_t>(row));
    case TypeId::UInt16: return fmt::format("{}", array.value<uint16_t>(row));
    case TypeId::UInt32: return fmt::format("{}", array.value<uint32_t>(row));
    case TypeId::UInt64: return fmt::format("{}", array.value<uint64_t>(row));
    case TypeId::Float16: return float16_text(array.value<uint16_t>(row));
    case TypeId::Float32: return float32_text(array.value<float>(row));
    case TypeId::Float64: return float_text(array.value<double>(row));
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return std::string(array.bytes_value(row));
    case TypeId::Binary:
    case TypeId::LargeBinary: return hex_text(array.bytes_value(row));
    case TypeId::Date32: return date_text(array.value<int32_t>(row));
    case TypeId::Date64: {
      const auto [days, nanos] = split_instant(array.value<int64_t>(row), TimeUnit::Millisecond);
      auto date = date_text(days);
      if (!date) return date;
      return *date + "T" + *time_text(nanos);
    }
    case TypeId::Time32:
    case TypeId::Time64: return time_of(array, row);
    case TypeId::Timestamp: return timestamp_text(array, row, options);
    case TypeId::Decimal128: return decimal_text(array.fixed_bytes(row), 16, array.type().scale);
    case TypeId::Decimal256: return decimal_text(array.fixed_bytes(row), 32, array.type().scale);
  }
  return std::string();
}

}  // namespace karvo_arrow::display
