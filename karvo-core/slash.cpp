/*
 * Converts a path to UTF-8 text, then replaces backslashes on POSIX too, where they can belong to
 * a name.
 */
#include "karvo-core/slash.h"

#include <algorithm>

#include "karvo-text/lossy_utf8.h"

namespace karvo_core {

std::string slash(const std::filesystem::path& path) {
  std::string text = karvo_text::lossy_utf8(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace karvo_core
