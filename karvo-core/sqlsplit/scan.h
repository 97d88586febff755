// Scanning pieces shared by the splitter and the classifier: white space
// (the Unicode White_Space property, on UTF-8 bytes) and nested block
// comments. Internal to sqlsplit; invalid UTF-8 is never white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace karvo_core::sqlsplit::scan {

/// Byte length of the white space character that starts at `pos`, else 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);

/// First position at or after `pos` that does not start a white space character.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

/// `pos` is at a `/*`; returns the position after the `*/` that closes it,
/// counting nested pairs, or the end of `text` when it never closes.
std::size_t skip_block_comment(std::string_view text, std::size_t pos);

}  // namespace karvo_core::sqlsplit::scan
