/*
 * Walks whole scalars to find the byte to cut at, then repairs the prefix; decode_at and
 * lossy_utf8 both take ill-formed bytes one at a time, so the count holds after replacement.
 */
#include "karvo-text/first_chars.h"

#include "karvo-text/lossy_utf8.h"
#include "karvo-text/unicode.h"

namespace karvo_text {

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < max_chars && end < text.size(); ++count) {
    end += unicode::decode_at(text, end).length_bytes;
  }
  return lossy_utf8(text.substr(0, end));
}

}  // namespace karvo_text
