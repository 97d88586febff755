// Paths as the text that keys, messages and manifests use: `/` separators and
// valid UTF-8 (bytes that aren't become U+FFFD). Purely textual: nothing here
// touches the file system, and a path that isn't UTF-8 can't be recovered.
// The UTF-8 checks themselves are karvo-text's (lossy_utf8.h).
#pragma once

#include <filesystem>
#include <string>

namespace karvo_core {

/// The path as text with every backslash turned into a forward slash.
std::string slash(const std::filesystem::path& path);

}  // namespace karvo_core
