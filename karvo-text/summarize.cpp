/*
 * Gathers the output as one view per character, with a blank for a run of white space, then joins
 * as many as fit. Collapsing comes before cutting, so blanks that vanish don't use up max_chars.
 */
#include "karvo-text/summarize.h"

#include <vector>

#include "karvo-text/unicode.h"

namespace karvo_text {

std::string summarize(std::string_view text, std::size_t max_chars) {
  // Collect whole scalars first, so the cut never falls inside a character.
  std::vector<std::string_view> scalars;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = unicode::decode_at(text, pos);
    auto piece = text.substr(pos, decoded.length_bytes);
    pos += decoded.length_bytes;
    if (unicode::is_white_space(decoded.scalar)) {
      // True only after some text, which drops leading blanks; a trailing one stays pending and is
      // never written.
      pending_blank = !scalars.empty();
      continue;
    }
    if (pending_blank) scalars.push_back(" ");
    pending_blank = false;
    scalars.push_back(piece);
  }
  std::string out;
  std::size_t kept = std::min(max_chars, scalars.size());
  for (std::size_t i = 0; i < kept; ++i) out.append(scalars[i]);
  if (scalars.size() > max_chars) out += "\u2026";
  return out;
}

}  // namespace karvo_text
