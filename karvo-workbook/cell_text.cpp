/*
 * Escapes text byte by byte for cells, and types entered text by trying one kind after another:
 * empty, boolean, error code, decimal number, and otherwise plain text. The two public functions
 * share no state. Bytes are cast to unsigned char before the C character functions see them,
 * because a negative value other than EOF is undefined there.
 */
#include "karvo-workbook/cell_text.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>


namespace karvo_workbook {
namespace {

constexpr std::array<std::string_view, 8> kErrorCodes = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                         "#NAME?", "#NUM!",   "#N/A",    "#DATA!"};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Length comes first so that the indexing stays inside the text; seven bytes are needed, as in
// "_x0041_".
bool is_escape_at(std::string_view text, std::size_t at) {
  return at + 7 <= text.size() && text[at] == '_' && text[at + 1] == 'x' && is_hex(text[at + 2]) &&
         is_hex(text[at + 3]) && is_hex(text[at + 4]) && is_hex(text[at + 5]) && text[at + 6] == '_';
}

bool is_ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

/// Sign, digits with at most one point (at least one digit), optional exponent; nothing else.
bool is_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses "", "+" and ".", while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      ++exponent;
    }
    if (exponent == 0) return false;
  }
  // "0x10" stops at the x with i at 1 of 4, so it isn't a decimal.
  return i == text.size();
}

}  // namespace

std::string escape_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Carriage return is escaped although XML allows it, since a parser would turn a literal one
    // into a line feed.
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      out += fmt::format("_x{:04X}_", byte);
      continue;
    }
    // U+FFFE and U+FFFF are not XML characters either.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xBE ? "_xFFFE_" : "_xFFFF_";
      // The loop's own increment steps over the third byte.
      i += 2;
      continue;
    }
    // Only the underscore is replaced and the scan goes on at the x, so in "_x0041_x0042_" the
    // underscore closing the first escape is tested as the start of the second.
    if (is_escape_at(text, i)) {
      out += "_x005F_";
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

Typed type_text(std::string_view text) {
  if (text.empty()) return std::monostate{};
  if (is_ascii_equal_ignoring_case(text, "TRUE")) return true;
  if (is_ascii_equal_ignoring_case(text, "FALSE")) return false;
  for (std::string_view code : kErrorCodes) {
    if (is_ascii_equal_ignoring_case(text, code)) return ErrorValue{std::string(code)};
  }
  if (is_decimal(text)) {
    double number = 0;
    // from_chars accepts a leading minus but no plus.
    const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // "1e999" is a decimal but out of range for a double, so it stays text.
    if (parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() && std::isfinite(number)) {
      return number;
    }
  }
  return std::string(text);
}

}  // namespace karvo_workbook
