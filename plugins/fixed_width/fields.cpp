/*
 * Builds the fields of a fixed-width record from rendered values and appends them. A number is
 * split by parse_decimal into digit strings and a sign, rounded by round_to, then given its
 * decimal point, sign and padding; working on digits keeps long decimals exact. Text has its line
 * breaks dealt with first and is then measured, cut if allowed, and padded. Both append functions
 * make their checks before they touch the record, so a failed field leaves it as it was.
 */
#include "plugins/fixed_width/fields.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "karvo-arrow/display/value_text.h"
#include "karvo-text/unicode.h"

namespace karvo_plugin_fixed_width {

namespace {

// Indexed by the last digit, which these characters replace to carry the sign as well: 5 becomes E
// when positive and N when negative.
constexpr std::string_view kPositivePunch = "{ABCDEFGHI";
constexpr std::string_view kNegativePunch = "}JKLMNOPQR";

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A float written out in plain decimals: 1.5e3 is 1500, 2e-3 is 0.002.
std::optional<std::string> plain_from_exponent(std::string_view text) {
  // Only text with an exponent goes through a double and its limited precision. Overflow,
  // infinities and trailing characters give none.
  double value = 0;
  const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
  const auto parsed = std::from_chars(begin, text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  std::string plain = karvo_arrow::display::float_text(value, 0, HUGE_VAL);
  // Drops a fraction that is only the form of a float, so that 1.5e3 without a `decimals` setting
  // is written as 1500.
  if (plain.ends_with(".0")) plain.resize(plain.size() - 2);
  return plain;
}

// Rounds half away from zero, since the digits carry no sign: 0.125 to two places is 0.13, and
// -0.125 is -0.13. A shorter fraction is filled up with zeros.
void round_to(Decimal& number, std::uint64_t decimals) {
  if (number.fraction_digits.size() <= decimals) {
    number.fraction_digits.append(decimals - number.fraction_digits.size(), '0');
    return;
  }
  const bool up = number.fraction_digits[decimals] >= '5';
  number.fraction_digits.resize(decimals);
  if (!up) return;
  // Joined so that a carry can cross the decimal point. 99.95 to one place leaves "999", which
  // turns to "000" and gets a 1 in front; the last digit goes back to the fraction, giving 100.0.
  std::string digits = number.integer_digits + number.fraction_digits;
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i - 1];
  }
  number.integer_digits = digits.substr(0, digits.size() - decimals);
  number.fraction_digits = digits.substr(digits.size() - decimals);
}

// `count` is in characters, not bytes, as one pad character may take several bytes.
void append_padding(std::string& record, const std::string& pad, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) record += pad;
}

}  // namespace

std::optional<Decimal> parse_decimal(std::string_view text) {
  text = karvo_text::unicode::trim(text);
  // Declared out here because `text` may point into it until the digits are copied.
  std::string plain;
  if (text.find_first_of("eE") != std::string_view::npos) {
    auto converted = plain_from_exponent(text);
    if (!converted) return std::nullopt;
    plain = *converted;
    text = plain;
  }
  Decimal number;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    number.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  number.integer_digits = std::string(text.substr(0, point));
  if (point != std::string_view::npos) number.fraction_digits = std::string(text.substr(point + 1));
  // One side of the point may be empty, as in "5." or ".5", but not both, which refuses "", "-"
  // and ".".
  if (number.integer_digits.empty() && number.fraction_digits.empty()) return std::nullopt;
  if (!all_digits(number.integer_digits) || !all_digits(number.fraction_digits)) return std::nullopt;
  return number;
}

karvo::Result<void> append_number_field(std::string& record, std::string_view text, const Layout& layout,
                                        std::uint64_t width, FieldPlace place) {
  auto parsed = parse_decimal(text);
  if (!parsed) return karvo::fail(fmt::format("row {}, column `{}`: `{}` isn't a number", place.row, place.column, text));
  Decimal number = *parsed;
  if (layout.number.decimals) round_to(number, *layout.number.decimals);
  // Tested after rounding, so -0.001 at two decimals becomes 0.00 without a minus and isn't
  // refused in an unsigned column.
  const bool nonzero = (number.integer_digits + number.fraction_digits).find_first_not_of('0') != std::string::npos;
  const bool negative = number.negative && nonzero;
  // For a number like 0.50 nothing but zeros is found, and erase with npos clears the whole part.
  // The branches below put back a 0 where one is needed.
  number.integer_digits.erase(0, number.integer_digits.find_first_not_of('0'));
  std::string digits;
  if (layout.number.decimal_point == DecimalPoint::Implied) {
    digits = number.integer_digits + number.fraction_digits;
    // Keeps `digits` from being empty, which the overpunch case needs to replace the last digit.
    if (digits.empty()) digits = "0";
  } else {
    digits = number.integer_digits.empty() ? "0" : number.integer_digits;
    if (!number.fraction_digits.empty()) {
      digits += layout.number.decimal_point == DecimalPoint::Comma ? ',' : '.';
      digits += number.fraction_digits;
    }
  }
  std::string before, after;
  switch (layout.number.sign) {
    case SignMode::Leading: before = negative ? "-" : ""; break;
    case SignMode::Always: before = negative ? "-" : "+"; break;
    case SignMode::Trailing: after = negative ? "-" : "+"; break;
    case SignMode::Overpunch: {
      const size_t digit = static_cast<size_t>(digits.back() - '0');
      digits.back() = (negative ? kNegativePunch : kPositivePunch)[digit];
      break;
    }
    case SignMode::None:
      if (negative) {
        return karvo::fail(fmt::format(
            "row {}, column `{}`: `{}` is negative, but the column is unsigned (give it a `sign`, or an S picture)",
            place.row, place.column, text));
      }
      break;
  }
  // Bytes equal characters here, because digits, point, signs and punches are all ASCII.
  const std::uint64_t length = before.size() + digits.size() + after.size();
  if (length > width) {
    return karvo::fail(fmt::format(
        "row {}, column `{}`: `{}` needs {} characters, wider than its width of {}; numbers are never cut", place.row,
        place.column, text, length, width));
  }
  const std::uint64_t padding = width - length;
  if (layout.align == Align::Left) {
    record += before + digits + after;
    append_padding(record, layout.pad, padding);
    return {};
  }
  // Zeros go between the sign and the digits: 42 in six places is +00042, not 000+42. Other pad
  // characters go in front of the sign.
  if (layout.pad == "0") {
    record += before;
    append_padding(record, layout.pad, padding);
    record += digits + after;
    return {};
  }
  append_padding(record, layout.pad, padding);
  record += before + digits + after;
  return {};
}

karvo::Result<void> append_text_field(std::string& record, std::string_view text, const Layout& layout,
                                      std::uint64_t width, bool truncate, LineBreaks line_breaks, FieldPlace place) {
  std::string value(text);
  if (value.find_first_of("\r\n") != std::string::npos) {
    if (line_breaks == LineBreaks::Error) {
      return karvo::fail(fmt::format(
          "row {}, column `{}`: the value contains a line break, which would split the record (set `line_breaks: "
          "replace` to write a space instead)",
          place.row, place.column));
    }
    // Pairs go first so that "\r\n" becomes one space; the loop after this would make two of it.
    for (size_t at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n", at + 1)) {
      value.replace(at, 2, " ");
    }
    for (char& c : value) {
      if (c == '\r' || c == '\n') c = ' ';
    }
  }
  // Counted after the replacement, which can shorten the value, and in characters, since that is
  // the unit of `width`.
  std::uint64_t length = karvo_text::unicode::count_scalars(value);
  if (length > width) {
    if (!truncate) {
      return karvo::fail(fmt::format(
          "row {}, column `{}`: `{}` is {} characters, wider than its width of {} (set `truncate: true` to cut it)",
          place.row, place.column, value, length, width));
    }
    // Finds the byte where the first `width` characters end, so the cut never splits one. The
    // value is known to be longer than that, so the walk stays inside it.
    size_t bytes = 0;
    for (std::uint64_t i = 0; i < width; ++i) bytes += karvo_text::unicode::decode_at(value, bytes).length_bytes;
    value.resize(bytes);
    length = width;
  }
  const std::uint64_t padding = width - length;
  if (layout.align == Align::Left) {
    record += value;
    append_padding(record, layout.pad, padding);
  } else if (layout.pad == "0" && value.starts_with('-')) {
    record += '-';
    append_padding(record, layout.pad, padding);
    record.append(value, 1);
  } else {
    append_padding(record, layout.pad, padding);
    record += value;
  }
  return {};
}

}  // namespace karvo_plugin_fixed_width
