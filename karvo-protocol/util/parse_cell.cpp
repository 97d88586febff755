/*
 * Reads one cell reference by eating a view from the front: trim, optional dollar, letters,
 * optional dollar, digits. What a step doesn't take is left for the next one, so an unexpected
 * character fails the letter check or the digit check. The 1-based numbers are tested against the
 * sheet's bounds before 1 is subtracted from both.
 */
#include "karvo-protocol/util/parse_cell.h"

#include <charconv>

#include "karvo-text/unicode.h"

namespace karvo_protocol::util {

namespace {

constexpr std::size_t kMaxColumnLetters = 3;
constexpr std::uint32_t kColumns = 16384;
constexpr std::uint32_t kRows = 1048576;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<CellRef> parse_cell(std::string_view text) {
  std::string_view rest = karvo_text::unicode::trim(text);
  if (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);

  std::size_t letters = 0;
  while (letters < rest.size() && is_ascii_letter(rest[letters])) ++letters;
  // Three letters give at most 18278 (ZZZ), so the sum below can't overflow; "XFE" passes here and
  // fails the bounds check.
  if (letters == 0 || letters > kMaxColumnLetters) return std::nullopt;
  // Bijective base 26: A is 1, Z is 26, AA is 27.
  std::uint32_t column = 0;
  for (char c : rest.substr(0, letters)) {
    column = column * 26 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
  }
  rest.remove_prefix(letters);
  if (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);

  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint32_t row = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), row);
  // A4294967296 doesn't fit in 32 bits and is refused through ec instead of wrapping to 0.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;

  if (column < 1 || column > kColumns || row < 1 || row > kRows) return std::nullopt;
  return CellRef{row - 1, static_cast<std::uint16_t>(column - 1)};
}

}  // namespace karvo_protocol::util
