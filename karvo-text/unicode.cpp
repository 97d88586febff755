/*
 * Decodes UTF-8 one scalar at a time and builds trimming and counting on that. In decode_at,
 * read_lead sorts the first byte, the loop adds six bits per continuation byte, and a final check
 * refuses values that a sequence of that length mustn't hold. trim and count_scalars step through
 * the text by the reported length, which is at least 1, so they end on any input.
 */
#include "karvo-text/unicode.h"

namespace karvo_text::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What the first byte tells: the length of the sequence, 0 for a byte that can't start one, and
// the payload bits it carries.
struct Lead {
  std::size_t length;
  char32_t bits;
  char32_t smallest;  // anything below is an overlong form
};

// C0, C1 and F5..FF never start a sequence.
Lead read_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return {3, lead & 0x0Fu, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return {4, lead & 0x07u, 0x10000};
  return {0, 0, 0};
}

}  // namespace

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto lead_byte = static_cast<unsigned char>(text[pos]);
  if (lead_byte < 0x80) return {lead_byte, 1};
  const Lead lead = read_lead(lead_byte);
  const std::size_t length = lead.length;
  char32_t scalar = lead.bits;
  const char32_t smallest = lead.smallest;
  if (length == 0) return {kReplacement, 1};
  if (pos + length > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return {kReplacement, 1};
    // For C3 A9 the lead gives 3, and 3 << 6 | 0x29 is 0xE9, é.
    scalar = (scalar << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {scalar, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  // text.size() stands for no character found yet, a position no character can have.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!is_white_space(d.scalar)) {
      if (begin == text.size()) begin = pos;
      // Moves on with each character that isn't white space, so inner blanks stay and trailing
      // ones fall outside.
      end = pos + d.length_bytes;
    }
    pos += d.length_bytes;
  }
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length_bytes) ++count;
  return count;
}

}  // namespace karvo_text::unicode
