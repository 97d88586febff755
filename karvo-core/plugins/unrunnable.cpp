// Implementation details: the same names the scan accepts; anything
// unreadable is passed over.
#include "karvo-core/plugins/unrunnable.h"

#include "karvo-core/plugins/plugins.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;

constexpr auto kAnyExecuteBit = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// Not the plain opposite of the scan's test: a missing path, a folder or an unreadable status
// gives false here as well, so only an existing regular file is ever named as the culprit.
bool lacks_execute_bit(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  return (status.permissions() & kAnyExecuteBit) == fs::perms::none;
}

// Once the package form matches, its answer is final; the single plugin form is tried only for
// names that the first parser refuses.
bool serves(const std::string& file_name, const std::string& package) {
  if (auto named = karvo_protocol::parse_package_executable_name(file_name)) return *named == package;
  if (auto single = karvo_protocol::parse_executable_name(file_name)) return single->second == package;
  return false;
}

}  // namespace

// Loose programs are searched before version folders, and the first hit ends the search. Neither
// listing is sorted, so with several candidates the directory order decides which one is returned.
std::optional<fs::path> unrunnable(const fs::path& dir, const std::string& package) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (serves(it->path().filename().string(), package) && lacks_execute_bit(it->path())) return it->path();
  }
  error.clear();
  for (fs::directory_iterator it(dir / package, error), end; !error && it != end; it.increment(error)) {
    const auto manifest = read_manifest(it->path());
    if (manifest && lacks_execute_bit(it->path() / manifest->executable)) return it->path() / manifest->executable;
  }
  return std::nullopt;
}

}  // namespace karvo_core::plugins
