/*
 * Turns values into text for messages. show picks between backticks and a JSON literal by scanning
 * for control characters, and one_of builds its lists from show, so every entry follows the same
 * quoting rule. number and is_template stand apart, and nothing here keeps state.
 */
#include "karvo-protocol/options/show.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "karvo-text/unicode.h"

namespace karvo_protocol::options {

namespace {

bool is_control(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Decoding matters because a plain byte test would misfire: U+00C5 is stored as C3 85, and 85
    // alone looks like a control character.
    const karvo_text::unicode::Decoded d = karvo_text::unicode::decode_at(text, pos);
    if (is_control(d.scalar)) return true;
    pos += d.length_bytes;
  }
  return false;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // char may be signed, so without the cast the bytes of a UTF-8 sequence would be negative
        // and get escaped one by one. Bytes from 0x7F up are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string show(std::string_view text) {
  if (has_control(text)) return json_string(text);
  return fmt::format("`{}`", text);
}

std::string number(double x) {
  // Infinity must go first: it equals its own trunc and would otherwise be clamped like a large
  // whole number.
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (std::isnan(x)) return "NaN";
  if (std::trunc(x) == x) {
    // 2^63 itself is past the largest int64, so compare before converting.
    constexpr double kLimit = 9223372036854775808.0;
    if (x >= kLimit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    // Strictly less, because -2^63 is itself a valid int64. Converting a double outside the range
    // is undefined, hence both clamps before the cast.
    if (x < -kLimit) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(x));
  }
  // The smallest subnormal takes about 330 characters in fixed notation.
  constexpr std::size_t kFixedTextBytes = 400;
  char buffer[kFixedTextBytes];
  // Without a precision, to_chars writes the shortest digits that read back the same, so 1e-7
  // becomes 0.0000001. It adds no terminating zero; result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string one_of(const std::vector<std::string>& values) {
  if (values.size() == 2) return fmt::format("{} or {}", show(values[0]), show(values[1]));
  std::string joined;
  for (const std::string& value : values) {
    // An empty `joined` reliably means the first entry, since show returns at least the two quotes
    // even for an empty value.
    if (!joined.empty()) joined += ", ";
    joined += show(value);
  }
  return "one of " + joined;
}

bool is_template(std::string_view text) {
  return text.find("{{") != std::string_view::npos || text.find("{%") != std::string_view::npos;
}

}  // namespace karvo_protocol::options
