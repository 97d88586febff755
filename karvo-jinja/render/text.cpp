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

size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

uint32_t decode(std::string_view s, size_t at, size_t len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

uint32_t upper_cp(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

uint32_t lower_cp(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool is_cased(uint32_t c) { return upper_cp(c) != c || lower_cp(c) != c; }

template <typename F>
std::string map_chars(std::string_view s, F&& f) {
  std::string out;
  out.reserve(s.size());
  size_t index = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = std::min(char_length(static_cast<unsigned char>(s[i])), s.size() - i);
    utf8::append(out, f(decode(s, i, len), index++));
    i += len;
  }
  return out;
}

bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string> utf8_chars(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t len = std::min(char_length(static_cast<unsigned char>(s[i])), s.size() - i);
    out.emplace_back(s.substr(i, len));
    i += len;
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string to_upper(std::string_view s) {
  return map_chars(s, [](uint32_t c, size_t) { return upper_cp(c); });
}

std::string capitalize(std::string_view s) {
  return map_chars(s, [](uint32_t c, size_t i) { return i == 0 ? upper_cp(c) : lower_cp(c); });
}

std::string title_case(std::string_view s) {
  bool previous_cased = false;
  return map_chars(s, [&](uint32_t c, size_t) {
    uint32_t out = previous_cased ? lower_cp(c) : upper_cp(c);
    previous_cased = is_cased(c);
    return out;
  });
}

std::string strip(std::string_view s, const std::string* chars, bool left, bool right) {
  auto strippable = [&](char c) { return chars ? chars->find(c) != std::string::npos : is_space_char(c); };
  size_t begin = 0;
  size_t end = s.size();
  if (left) {
    while (begin < end && strippable(s[begin])) ++begin;
  }
  if (right) {
    while (end > begin && strippable(s[end - 1])) --end;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace karvo_jinja::render

namespace karvo_jinja {

std::string to_lower(std::string_view text) {
  return render::map_chars(text, [](uint32_t c, size_t) { return render::lower_cp(c); });
}

}  // namespace karvo_jinja
