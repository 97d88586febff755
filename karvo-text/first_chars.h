// The start of a text cut to a number of characters (Unicode scalar values,
// counted as unicode::count_scalars counts them), for quoting a peer's reply
// in a message. Unlike summarize, white space is kept as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace karvo_text {

/// At most `max_chars` characters of `text`, ill-formed UTF-8 replaced by U+FFFD.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace karvo_text
