/*
 * Each reader consumes the longest piece it accepts from the front of the text and returns it with
 * the unread rest, leaving the caller to judge what follows. Failures become messages built from
 * the position name and, where a character is at fault, its quoted form. Results are views into
 * the input, which must outlive them.
 */
#include "karvo-core/semver/scan.h"

#include <limits>

#include <fmt/format.h>

#include "karvo-text/lossy_utf8.h"

namespace karvo_core::semver::scan {
namespace {

constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Length of the UTF-8 sequence that a lead byte announces; 1 for anything else.
std::size_t sequence_length(unsigned char lead) {
  // Bytes `C0`, `C1` and those above `F4` begin no valid UTF-8 sequence, so they count as single
  // bytes and end up escaped.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::string_view position_text(Position position) {
  switch (position) {
    case Position::Major:
      return "major version number";
    case Position::Minor:
      return "minor version number";
    case Position::Patch:
      return "patch version number";
    case Position::Pre:
      return "pre-release";
    case Position::Build:
      return "build metadata";
  }
  return "version";
}

std::string quoted_first(std::string_view text) {
  if (text.empty()) return "``";
  const auto lead = static_cast<unsigned char>(text.front());
  // A backtick inside single backticks would be unreadable, so it gets a doubled fence.
  if (lead == '`') return "`` ` ``";
  if (lead >= 0x20 && lead < 0x7F) return fmt::format("`{}`", text.front());
  const std::size_t length = sequence_length(lead);
  // The lead byte only promises a length; a truncated or malformed sequence falls through and just
  // its first byte is shown as hex.
  if (length > 1 && text.size() >= length && karvo_text::is_valid_utf8(text.substr(0, length))) {
    return fmt::format("`{}`", text.substr(0, length));
  }
  return fmt::format("`\\x{:02x}`", lead);
}

karvo::Result<Number> number(std::string_view text, Position position) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  while (length < text.size() && is_digit(text[length])) {
    // A value still 0 after one digit means that digit was `0`: `0` passes, and `01` fails at the
    // `1`.
    if (value == 0 && length > 0) {
      return karvo::fail(fmt::format("invalid leading zero in the {}", position_text(position)));
    }
    const auto digit = static_cast<std::uint64_t>(text[length] - '0');
    // Tests before multiplying, so the sum can't wrap. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly the maximum, and 6 is refused.
    if (value > (kMaxNumber - digit) / 10) {
      return karvo::fail(fmt::format("the {} exceeds {}", position_text(position), kMaxNumber));
    }
    value = value * 10 + digit;
    ++length;
  }
  if (length > 0) return Number{value, text.substr(length)};
  if (text.empty()) {
    return karvo::fail(
        fmt::format("unexpected end of input while parsing the {}", position_text(position)));
  }
  return karvo::fail(fmt::format("unexpected character {} while parsing the {}", quoted_first(text),
                                 position_text(position)));
}

karvo::Result<Identifiers> identifiers(std::string_view text, Position position) {
  std::size_t accepted = 0;  // bytes of complete identifiers and their dots
  std::size_t segment = 0;
  bool has_letter = false;
  for (;;) {
    const std::size_t at = accepted + segment;
    // The zero byte only fills in at the end; the tests below also check `at`, so a real zero byte
    // in the input isn't taken for the end.
    const char c = at < text.size() ? text[at] : '\0';
    if (at < text.size() && (is_identifier_letter(c) || is_digit(c))) {
      has_letter = has_letter || is_identifier_letter(c);
      ++segment;
      continue;
    }
    const bool dot = at < text.size() && c == '.';
    if (segment == 0) {
      // Nothing at the very start is an empty result, not an error. A leading dot, a doubled dot
      // or a trailing dot fails below.
      if (accepted == 0 && !dot) return Identifiers{{}, text};
      return karvo::fail(fmt::format("empty identifier in the {}", position_text(position)));
    }
    // Refuses `01` but allows `0`, `0a` and `-01`, as `-` counts as a letter. Build metadata may
    // have `01`.
    if (position == Position::Pre && segment > 1 && !has_letter && text[accepted] == '0') {
      return karvo::fail(fmt::format("invalid leading zero in the {}", position_text(position)));
    }
    accepted += segment;
    if (!dot) return Identifiers{text.substr(0, accepted), text.substr(accepted)};
    // The dot is counted only once another identifier is due, so accepted text can't end in one.
    ++accepted;
    segment = 0;
    has_letter = false;
  }
}

karvo::Result<Identifiers> marked_identifiers(std::string_view text, Position position) {
  // Skips the marker without looking at it; `text` must not be empty, or `substr` throws.
  auto part = identifiers(text.substr(1), position);
  if (!part) return part;
  if (part->text.empty()) {
    return karvo::fail(fmt::format("empty identifier in the {}", position_text(position)));
  }
  return part;
}

}  // namespace karvo_core::semver::scan
