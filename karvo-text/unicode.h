// Just enough Unicode for user-written texts: UTF-8 decoding one scalar value
// at a time, the White_Space property and trimming by it. No normalisation;
// case folding is case_fold.h's. Invalid UTF-8 never fails: each bad byte reads
// as one U+FFFD of length 1, so a scan always moves forward.
#pragma once

#include <cstddef>
#include <string_view>

namespace karvo_text::unicode {

struct Decoded {
  char32_t scalar;
  std::size_t length_bytes;
};

/// Decodes the scalar value starting at byte `pos`; `pos` must be inside `text`.
Decoded decode_at(std::string_view text, std::size_t pos);

/// The Unicode White_Space property (tabs, line ends, spaces, U+0085, U+00A0, U+3000, ...).
bool is_white_space(char32_t scalar);

/// The text without white space at either end.
std::string_view trim(std::string_view text);

/// The number of scalar values, counting each invalid byte as one.
std::size_t count_scalars(std::string_view text);

}  // namespace karvo_text::unicode
