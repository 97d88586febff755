/*
 * Converts Arrow values to what an Excel cell can hold, and falls back to text where a double or
 * Excel's calendar would lose something. A batch goes through normalize() first, which reduces its
 * columns to fewer types; excel_value() then reads one cell at a time. The order matters: an Int32
 * that skipped normalize() would come out as text, not as a number. Fallbacks for digits, range
 * and dates are counted per column in LossyCounts, and take_warnings() turns the counts into
 * messages.
 */
#include "plugins/xlsx/cells.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "karvo-arrow/compute/cast.h"
#include "karvo-arrow/display/value_text.h"

namespace karvo_plugin_xlsx::cells {

using karvo_arrow::Array;
using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;
using karvo_arrow::TypeId;

namespace {

constexpr double kMicrosPerDay = 86'400'000'000.0;
constexpr double kUnixEpochSerial = 25569;     // 1970-01-01
constexpr double kFirstDateSerial = 61;        // 1900-03-01: serial 60 is Excel's phantom 1900-02-29
constexpr double kPastLastDateSerial = 2958466;  // 10000-01-01
// Below this magnitude an integer has at most 15 digits, so it needs no text.
constexpr int64_t kExactIntegers = 1'000'000'000'000'000;

// Widens small types and settles on one time unit, so excel_value() needs fewer branches. There is
// no default case, so a compiler can point out a new TypeId.
DataType target_type(const DataType& type) {
  switch (type.id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
      return DataType::int64();
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
      return DataType::uint64();
    case TypeId::Float16:
    case TypeId::Float32:
      return DataType::float64();
    case TypeId::Timestamp:
      return DataType{TypeId::Timestamp, TimeUnit::Microsecond};
    case TypeId::Date64:
      return DataType::date32();
    case TypeId::Time32:
    case TypeId::Time64:
      return DataType::time64(TimeUnit::Microsecond);
    case TypeId::LargeUtf8:
      return DataType::utf8();
    case TypeId::Null:
    case TypeId::Boolean:
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Date32:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return type;
  }
  return type;
}

Excel number_cell(double value) { return Excel{Excel::Kind::Number, value}; }

Excel text_cell(std::string text) {
  Excel cell{Excel::Kind::Text};
  cell.text = std::move(text);
  return cell;
}

// Integers and decimals: beyond 15 significant digits a double would round
// them, so they keep every digit as text.
Excel exact_number(std::string text, double value, std::string_view column, LossyCounts& counts) {
  // 1000000000000001 has 16 significant digits and becomes text; 1000000000000000 has one and
  // stays a number.
  if (significant_digits(text) <= kMaxDigits) return number_cell(value);
  counts.lossy(column, Lossy::Digits);
  return text_cell(std::move(text));
}

template <typename Int>
std::string integer_text(Int value) {
  // The longest 64-bit integers take 20 characters, so to_chars can't run out of room and its
  // error needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// The bounds apply to the whole day: near 10000-01-01 a double can't hold
// the last microsecond of 9999-12-31 apart from the next day.
Excel dated(Excel::Kind kind, int64_t days, double fraction, const Array& array, int64_t row,
            std::string_view column, LossyCounts& counts) {
  const double day = static_cast<double>(days) + kUnixEpochSerial;
  // 1900-03-01 is day -25508, giving serial 61, the first accepted; 9999-12-31 is day 2932896,
  // giving 2958465, the last.
  if (day >= kFirstDateSerial && day < kPastLastDateSerial) return Excel{kind, day + fraction};
  counts.lossy(column, Lossy::Dates);
  return text_cell(text(array, row));
}

Excel timestamp_cell(const Array& array, int64_t row, std::string_view column, LossyCounts& counts) {
  constexpr int64_t kMicros = static_cast<int64_t>(kMicrosPerDay);
  const int64_t value = array.value<int64_t>(row);
  int64_t days = value / kMicros;
  int64_t micros = value % kMicros;
  // Division truncates toward zero, so a time before 1970 needs a step back: -1 gives day 0 and -1
  // µs, corrected to day -1 and 86,399,999,999 µs, the end of 1969-12-31.
  if (micros < 0) {
    --days;
    micros += kMicros;
  }
  return dated(Excel::Kind::DateTime, days, static_cast<double>(micros) / kMicrosPerDay, array, row, column, counts);
}

Excel decimal_cell(const Array& array, int64_t row, std::string_view column, LossyCounts& counts) {
  std::string shown = text(array, row);
  double value = 0;
  const auto [end, error] = std::from_chars(shown.data(), shown.data() + shown.size(), value);
  // The number is used only if the whole text parsed. The negated comparison also catches NaN,
  // which would pass a plain `>` test.
  if (error != std::errc() || end != shown.data() + shown.size() || !(std::fabs(value) <= kMaxNumber)) {
    counts.lossy(column, Lossy::Range);
    return text_cell(std::move(shown));
  }
  return exact_number(std::move(shown), value, column, counts);
}

}  // namespace

// Keyed by column and kind, so a column with long numbers and out-of-range ones gets two warnings,
// each with its own count.
void LossyCounts::lossy(std::string_view column, Lossy kind) { ++counts_[{std::string(column), kind}]; }

void LossyCounts::unformatted(std::string_view column) {
  // The lookup by view avoids building a string for further cells once the column is recorded.
  if (unformatted_.find(column) == unformatted_.end()) unformatted_.emplace(column);
}

void LossyCounts::clear() {
  counts_.clear();
  unformatted_.clear();
}

std::vector<std::string> LossyCounts::take_warnings() {
  const auto unformatted = std::move(unformatted_);
  const auto counts = std::move(counts_);
  // Moved-from containers are valid but may still hold something, so clear() makes sure that the
  // next call reports only new cells.
  clear();
  std::vector<std::string> warnings;
  for (const auto& [key, count] : counts) {
    const auto& [column, kind] = key;
    std::string message;
    switch (kind) {
      case Lossy::Digits:
        message = fmt::format(
            "{} value(s) have more than Excel's {} significant digits and were written as text, keeping every digit",
            count, kMaxDigits);
        break;
      case Lossy::Range:
        message = fmt::format("{} value(s) are beyond what Excel can store as a number and were written as text", count);
        break;
      case Lossy::Dates:
        message = fmt::format(
            "{} date(s) before 1900-03-01 or after 9999-12-31, which Excel can't show as dates, were written as ISO text",
            count);
        break;
    }
    // Added to each warning of the column. A column recorded only as unformatted has no entry in
    // `counts` and so no warning.
    const bool unapplied = unformatted.find(column) != unformatted.end();
    warnings.push_back(
        fmt::format("column `{}`: {}{}", column, message, unapplied ? "; the column's format wasn't applied to them" : ""));
  }
  return warnings;
}

karvo::Result<karvo_arrow::RecordBatch> normalize(const karvo_arrow::RecordBatch& batch) {
  // Unequal numbers of columns and fields are cut to the smaller, so neither index can run past
  // its end.
  const size_t count = std::min(batch.columns.size(), batch.schema.fields.size());
  karvo_arrow::RecordBatch normalized;
  normalized.num_rows = batch.num_rows;
  normalized.schema.fields.reserve(count);
  normalized.columns.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Array& column = batch.columns[i];
    const DataType target = target_type(column.type());
    if (column.type() == target) {
      normalized.columns.push_back(column);
    } else {
      auto cast = karvo_arrow::compute::cast(column, target);
      if (!cast) return karvo::unexpected(cast.error());
      normalized.columns.push_back(std::move(*cast));
    }
    normalized.schema.fields.push_back({batch.schema.fields[i].name, target, true, {}});
  }
  return normalized;
}

std::string text(const Array& array, int64_t row) {
  auto shown = karvo_arrow::display::value_text(array, row);
  return shown ? std::move(*shown) : std::string();
}

// Counts from the first to the last non-zero digit, zeros between included: `-0.00120` has digits
// 0, 0, 0, 1, 2, 0, so first = 4, last = 5 and the result is 2; `1002` gives 4 and `0.00` gives 0.
// The sign and the point are skipped, and an exponent is cut off first.
std::size_t significant_digits(std::string_view text) {
  text = text.substr(0, text.find_first_of("eE"));
  std::size_t first = std::string_view::npos;
  std::size_t last = 0;
  std::size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') continue;
    ++digits;
    if (text[i] == '0') continue;
    if (first == std::string_view::npos) first = digits;
    last = digits;
  }
  return first == std::string_view::npos ? 0 : last - first + 1;
}

std::optional<Excel> excel_value(const Array& array, int64_t row, std::string_view column, LossyCounts& counts) {
  // No value means no cell, unlike an empty string, which gives a text cell.
  if (array.is_null(row)) return std::nullopt;
  const DataType& type = array.type();
  switch (type.id) {
    case TypeId::Boolean: {
      Excel cell{Excel::Kind::Bool};
      cell.boolean = array.bool_value(row);
      return cell;
    }
    case TypeId::Int64: {
      const int64_t value = array.value<int64_t>(row);
      if (value > -kExactIntegers && value < kExactIntegers) return number_cell(static_cast<double>(value));
      return exact_number(integer_text(value), static_cast<double>(value), column, counts);
    }
    case TypeId::UInt64: {
      const uint64_t value = array.value<uint64_t>(row);
      if (value < static_cast<uint64_t>(kExactIntegers)) return number_cell(static_cast<double>(value));
      return exact_number(integer_text(value), static_cast<double>(value), column, counts);
    }
    case TypeId::Float64: {
      const double value = array.value<double>(row);
      // NaN fails this comparison, so it goes to text along with the numbers beyond the limit.
      if (std::fabs(value) <= kMaxNumber) return number_cell(value);
      counts.lossy(column, Lossy::Range);
      return text_cell(text(array, row));
    }
    case TypeId::Timestamp:
      // The arithmetic assumes microseconds; another unit, which normalize() doesn't leave, is
      // shown as text instead of being misread.
      if (type.unit != TimeUnit::Microsecond) return text_cell(text(array, row));
      return timestamp_cell(array, row, column, counts);
    case TypeId::Date32:
      return dated(Excel::Kind::Date, array.value<int32_t>(row), 0, array, row, column, counts);
    case TypeId::Time64:
      if (type.unit != TimeUnit::Microsecond) return text_cell(text(array, row));
      // Only a fraction of a day, with no date to check: 06:00 is 21,600,000,000 µs and gives
      // 0.25.
      return Excel{Excel::Kind::Time, static_cast<double>(array.value<int64_t>(row)) / kMicrosPerDay};
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return text_cell(std::string(array.bytes_value(row)));
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return decimal_cell(array, row, column, counts);
    // After normalize() only Null and the two binary types can still reach this group; the others
    // arrive only from a batch that wasn't normalized.
    case TypeId::Null:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Date64:
    case TypeId::Time32:
      return text_cell(text(array, row));
  }
  return text_cell(text(array, row));
}

}  // namespace karvo_plugin_xlsx::cells
