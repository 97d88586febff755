// UTF-8 helpers behind string methods and filters. Case mapping covers ASCII,
// Latin-1, Greek and Cyrillic letters; other characters keep their case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/render/ops.h"
#include "karvo-jinja/utf8.h"

namespace karvo_jinja::render {
namespace {

// Reads the sequence length from the lead byte. Stray continuation bytes and invalid leads count
// as 1, so loops that step by this length always move forward.
size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Strips the marker bits and joins the remaining six-bit groups: C3 A9 gives (0x03 << 6) | 0x29 =
// 0xE9. The caller must make sure `length` bytes exist from `at`.
uint32_t decode(std::string_view text, size_t at, size_t length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default: return byte(0);
  }
}

uint32_t upper_cp(uint32_t code_point) {
  if (code_point >= 'a' && code_point <= 'z') return code_point - 32;
  // 0xF7 is the division sign, which sits among the letters but has no case.
  if ((code_point >= 0xE0 && code_point <= 0xFE && code_point != 0xF7)) return code_point - 32;
  // 0x3C2 is left out because subtracting 32 would give 0x3A2, an unassigned code point.
  if (code_point >= 0x3B1 && code_point <= 0x3C9 && code_point != 0x3C2) return code_point - 32;
  if (code_point >= 0x430 && code_point <= 0x44F) return code_point - 32;
  // This Cyrillic block lies 80 above its capitals, not 32: 0x451 becomes 0x401.
  if (code_point >= 0x450 && code_point <= 0x45F) return code_point - 80;
  return code_point;
}

uint32_t lower_cp(uint32_t code_point) {
  if (code_point >= 'A' && code_point <= 'Z') return code_point + 32;
  // 0xD7 is the multiplication sign, skipped for the same reason as the division sign in upper_cp.
  if ((code_point >= 0xC0 && code_point <= 0xDE && code_point != 0xD7)) return code_point + 32;
  if (code_point >= 0x391 && code_point <= 0x3A9 && code_point != 0x3A2) return code_point + 32;
  if (code_point >= 0x410 && code_point <= 0x42F) return code_point + 32;
  if (code_point >= 0x400 && code_point <= 0x40F) return code_point + 80;
  return code_point;
}

bool is_cased(uint32_t code_point) { return upper_cp(code_point) != code_point || lower_cp(code_point) != code_point; }

/// Rebuilds `text` with each code point passed through `map(code_point, index)`.
template <typename Mapping>
std::string map_chars(std::string_view text, Mapping&& map) {
  std::string out;
  out.reserve(text.size());
  size_t index = 0;
  for (size_t i = 0; i < text.size();) {
    // The cap keeps a sequence cut off at the end of the text from being read past it. utf8_chars
    // does the same.
    const size_t length = std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    utf8::append(out, map(decode(text, i, length), index++));
    i += length;
  }
  return out;
}

bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Bytes are copied unchanged, so joining the pieces gives back the input exactly.
std::vector<std::string> utf8_chars(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    out.emplace_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// Counts every byte that isn't a continuation byte: C3 A9 31 has two characters.
size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string to_upper(std::string_view text) {
  return map_chars(text, [](uint32_t code_point, size_t) { return upper_cp(code_point); });
}

// Also lowers everything after the first character, so "hELLO" becomes "Hello".
std::string capitalize(std::string_view text) {
  return map_chars(text, [](uint32_t code_point, size_t index) {
    return index == 0 ? upper_cp(code_point) : lower_cp(code_point);
  });
}

std::string title_case(std::string_view text) {
  bool previous_cased = false;
  return map_chars(text, [&](uint32_t code_point, size_t) {
    const uint32_t out = previous_cased ? lower_cp(code_point) : upper_cp(code_point);
    // Updated after `out` is chosen, since the choice depends on the character before. Anything
    // uncased starts a new word: "it's" becomes "It'S".
    previous_cased = is_cased(code_point);
    return out;
  });
}

// A null `chars` means whitespace, while an empty string strips nothing. Otherwise `chars` is a
// set, not a prefix: "xyaxy" with "xy" gives "a".
std::string strip(std::string_view text, const std::string* chars, bool left, bool right) {
  auto strippable = [&](char c) { return chars ? chars->find(c) != std::string::npos : is_space_char(c); };
  size_t begin = 0;
  size_t end = text.size();
  if (left) {
    while (begin < end && strippable(text[begin])) ++begin;
  }
  if (right) {
    while (end > begin && strippable(text[end - 1])) --end;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace karvo_jinja::render

namespace karvo_jinja {

// Sits in the outer namespace, unlike to_upper, and reaches the helpers through `render::`.
std::string to_lower(std::string_view text) {
  return render::map_chars(text, [](uint32_t code_point, size_t) { return render::lower_cp(code_point); });
}

}  // namespace karvo_jinja
