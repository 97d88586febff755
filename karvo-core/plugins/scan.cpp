// Implementation details: two passes over the sorted directory listing, loose
// programs first, then package folders; anything unreadable is skipped.
#include <algorithm>

#include "karvo-core/semver/version_order.h"
#include "karvo-core/plugins/plugins.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;

constexpr auto kAnyExecuteBit = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// The listing order of a directory is unspecified, so the paths are sorted to give the same result
// on each run. A folder that can't be opened gives an empty list; an error part way keeps the
// entries read up to then.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Links are followed, so a link to a program counts. One execute bit of owner, group or others is
// enough; whether the current user may run the file isn't tested.
bool is_executable_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  return (status.permissions() & kAnyExecuteBit) != fs::perms::none;
}

bool is_directory_path(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The package a loose program belongs to, from its file name.
std::optional<std::string> loose_package(const std::string& file_name) {
  // The package form is tried first and decides when it matches; otherwise the package is the name
  // half of the single plugin's kind and name.
  if (auto package = karvo_protocol::parse_package_executable_name(file_name)) return package;
  if (auto single = karvo_protocol::parse_executable_name(file_name)) return single->second;
  return std::nullopt;
}

// The installed versions of one package, lowest first. A folder counts when its name parses as a
// version, its manifest can be read and the program named there is executable; otherwise it is
// left out without a report.
std::vector<InstalledPackage> package_versions(const fs::path& package_dir) {
  std::vector<InstalledPackage> out;
  for (const fs::path& entry : sorted_entries(package_dir)) {
    auto version = semver::parse_version(entry.filename().string());
    if (!version) continue;
    auto manifest = read_manifest(entry);
    if (!manifest) continue;
    const fs::path program = entry / manifest->executable;
    if (!is_executable_file(program)) continue;
    out.push_back({package_dir.filename().string(), *version, program, manifest->provides});
  }
  // The listing is in text order, which puts 1.10.0 before 1.9.0; comparing as versions puts 1.9.0
  // first. Reading `version` without a check holds because each entry above was pushed with one.
  std::stable_sort(out.begin(), out.end(), [](const InstalledPackage& a, const InstalledPackage& b) {
    return semver::version_order(*a.version, *b.version) < 0;
  });
  return out;
}

}  // namespace

// Nothing is merged: a package that has both a loose program and a folder yields an entry for
// each, the loose one first and without a version.
std::vector<InstalledPackage> scan(const fs::path& dir, const std::optional<std::string>& only,
                                   ProbeCache& cache) {
  const std::vector<fs::path> entries = sorted_entries(dir);
  std::vector<InstalledPackage> out;
  for (const fs::path& entry : entries) {
    auto package = loose_package(entry.filename().string());
    // The name filter comes before the probe, so asking for one package doesn't start the programs
    // of others.
    if (!package || (only && *only != *package)) continue;
    if (!is_executable_file(entry)) continue;
    auto provides = probe(entry, cache);
    // A program that fails to answer is still listed, with nothing provided, so it counts as
    // installed.
    out.push_back({*package, std::nullopt, entry,
                   provides ? std::move(*provides) : std::vector<karvo_protocol::PluginId>{}});
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (!karvo_protocol::valid_name(name) || (only && *only != name) || !is_directory_path(entry)) continue;
    auto versions = package_versions(entry);
    out.insert(out.end(), versions.begin(), versions.end());
  }
  return out;
}

std::vector<InstalledPackage> discover(const fs::path& dir, ProbeCache& cache) {
  return scan(dir, std::nullopt, cache);
}

}  // namespace karvo_core::plugins
