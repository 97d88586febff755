// Strict UTF-8: whether bytes are well-formed, and the text with every
// ill-formed sequence replaced by U+FFFD. Unlike unicode::decode_at, which
// reads leniently one scalar at a time, these refuse overlongs, surrogates
// and values past U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace karvo_text {

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace karvo_text
