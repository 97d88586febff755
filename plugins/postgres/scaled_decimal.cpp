/*
 * Converts decimal text by moving the point in the digit string before doing any arithmetic.
 * `parse` takes off blanks and sign, joins the digits on both sides of the point, lets
 * `fit_digits` add or drop zeros, and has `read_digits` build the integer. A refusal travels up as
 * an empty optional, which `scaled_decimal` turns into its single error message.
 */
#include "plugins/postgres/scaled_decimal.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "karvo-text/unicode.h"

namespace karvo_postgres {

namespace {

// 2^127 - 1, built without overflowing on the way.
constexpr Int128 kMax = ((Int128{1} << 126) - 1) * 2 + 1;

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Moves the decimal point: drops `surplus` digits from the end (each must be
// a zero) or, for a negative surplus, appends that many zeros. Nothing comes
// back when a dropped digit isn't zero.
std::optional<std::string> fit_digits(std::string digits, long surplus) {
  if (surplus < 0) return digits.append(static_cast<std::size_t>(-surplus), '0');
  // Running out of digits is no failure: "0" at scale -5 ends up empty, which `read_digits` reads
  // as 0.
  for (long i = 0; i < surplus && !digits.empty(); ++i) {
    if (digits.back() != '0') return std::nullopt;
    digits.pop_back();
  }
  return digits;
}

std::optional<Int128> read_digits(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return Int128{0};
  Int128 value = 0;
  for (char c : digits.substr(first)) {
    const int digit = c - '0';
    // Tested before multiplying, so the product can't overflow. The limit ends in 727: after
    // ...10572 a 7 still fits, but an 8 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<Int128> parse(std::string_view text, std::int8_t scale) {
  std::string_view rest = karvo_text::unicode::trim(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;

  // "12.5" at scale 2 gives -1, so one zero is added; "5000" at scale -3 gives 3, so three are
  // dropped.
  const long surplus = static_cast<long>(fraction.size()) - scale;
  auto digits = fit_digits(std::string(whole).append(fraction), surplus);
  if (!digits) return std::nullopt;
  auto value = read_digits(*digits);
  if (!value) return std::nullopt;
  // The magnitude is at most 2^127 - 1, so negating it can't overflow.
  return negative ? -*value : *value;
}

}  // namespace

karvo::Result<Int128> scaled_decimal(std::string_view text, std::int8_t scale) {
  auto value = parse(text, scale);
  if (!value) {
    return karvo::fail(
        fmt::format("`{}` isn't a decimal that fits scale {}", text, static_cast<int>(scale)));
  }
  return *value;
}

}  // namespace karvo_postgres
