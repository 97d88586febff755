/*
 * Climbs from the wanted folder to the nearest existing one, collecting what is missing, then
 * creates those folders from the outermost inwards. A failure partway leaves the folders already
 * made in place.
 */
#include "karvo-base/folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace karvo {
namespace {

namespace fs = std::filesystem;

// Compares normalized path text only, so a symbolic link to a private folder doesn't count as that
// folder.
bool is_private(const fs::path& folder, const std::vector<fs::path>& private_folders) {
  const fs::path normal = folder.lexically_normal();
  return std::any_of(private_folders.begin(), private_folders.end(),
                     [&](const fs::path& other) { return other.lexically_normal() == normal; });
}

}  // namespace

Result<void, std::error_code> create_folders(const fs::path& path,
                                             const std::vector<fs::path>& private_folders) {
  // The missing folders, innermost first; made outermost first.
  std::vector<fs::path> missing;
  for (fs::path folder = path.lexically_normal(); !folder.empty(); folder = folder.parent_path()) {
    // The parent path of a/b/ is a/b, so the next step looks at the same folder without the
    // separator.
    if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path()) {
      continue;  // a trailing separator names the same folder
    }
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::is_directory(status)) break;
    if (fs::exists(status)) return unexpected(std::make_error_code(std::errc::not_a_directory));
    missing.push_back(folder);
    if (folder == folder.root_path() || folder.parent_path() == folder) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const mode_t mode = is_private(*it, private_folders) ? 0700 : 0777;
    if (::mkdir(it->c_str(), mode) == 0) continue;
    const int code = errno;
    std::error_code ignored;
    // Someone else may have created the folder since the check above, which is fine as long as it
    // is a folder.
    if (code == EEXIST && fs::is_directory(*it, ignored)) continue;
    return unexpected(std::error_code(code, std::generic_category()));
  }
  return {};
}

}  // namespace karvo
