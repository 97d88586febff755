// Paths as the text that keys, messages and manifests use: `/` separators and
// valid UTF-8 (bytes that aren't become U+FFFD). Purely textual: nothing here
// touches the file system, and a path that isn't UTF-8 can't be recovered.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace karvo_core {

/// The path as text with every backslash turned into a forward slash.
std::string slash(const std::filesystem::path& path);

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace karvo_core
