#include "karvo-core/sqlsplit/scan.h"

#include <cassert>

#include "karvo-text/unicode.h"

namespace karvo_core::sqlsplit::scan {

std::size_t white_space_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const karvo_text::unicode::Decoded decoded = karvo_text::unicode::decode_at(text, pos);
  return karvo_text::unicode::is_white_space(decoded.scalar) ? decoded.length_bytes : 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t width = white_space_at(text, pos);
    if (width == 0) break;
    pos += width;
  }
  return pos;
}

std::size_t skip_block_comment(std::string_view text, std::size_t pos) {
  assert(text.substr(pos, 2) == "/*" && "skip_block_comment must start at an opening /*");
  std::size_t depth = 1;
  pos += 2;
  // Both markers are taken as pairs, so the star of an opening `/*` can never
  // also close it: `/*/` leaves the comment open.
  while (pos + 1 < text.size()) {
    if (text[pos] == '/' && text[pos + 1] == '*') {
      ++depth;
      pos += 2;
    } else if (text[pos] == '*' && text[pos + 1] == '/') {
      pos += 2;
      if (--depth == 0) return pos;
    } else {
      ++pos;
    }
  }
  return text.size();
}

}  // namespace karvo_core::sqlsplit::scan
