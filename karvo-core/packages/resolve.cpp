// Implementation details: a git package is found through its pin in
// `karvo.lock` (by address, whatever the revision), so a project loads the
// commit `karvo deps` installed, never a fresh clone.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "karvo-base/read_file.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/packages/packages.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestFile = "karvo_package.yml";

// `utils_2` passes; `2utils`, `my-utils` and the empty name don't. With `/` and `.` ruled out, a
// valid name is always a single path segment, which makes it fit to be joined to the packages
// folder.
bool valid_package_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The `name` field of a manifest's text; the error is the reader's message.
karvo::Result<std::string> name_field(std::string text, const fs::path& shown) {
  diag::Diagnostics scratch;
  const auto file = yaml::YamlFile::parse(std::move(text), shown, scratch);
  if (!file) {
    // The parser's findings go to a scratch list instead of the user's diagnostics, and only the
    // first message is passed on as the error.
    const auto first = scratch.begin();
    return karvo::fail(first != scratch.end() ? first->message : std::string("invalid YAML"));
  }
  const yaml::Mapping* top = file->value().untagged().as_mapping();
  if (top == nullptr) return karvo::fail(std::string("invalid type: expected struct Manifest"));
  const yaml::Value* name = yaml::find(*top, "name");
  if (name == nullptr) return karvo::fail(std::string("missing field `name`"));
  const std::string* text_name = name->untagged().as_string();
  if (text_name == nullptr) return karvo::fail(std::string("invalid type for `name`, expected a string"));
  return *text_name;
}

// Never fails: a package without a `macros` folder gives an empty list, and a walk that breaks off
// keeps what it had found.
std::vector<fs::path> macro_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator it(dir / "macros", fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // The extension must be exactly `.sql`, so `.SQL` is left out, and so is a folder that happens
    // to be named `x.sql`.
    if (it->path().extension() == ".sql" && !it->is_directory(ignored)) found.push_back(it->path());
  }
  // Directory order varies between file systems; sorting gives the same list everywhere.
  std::sort(found.begin(), found.end());
  return found;
}

// The first lock entry with this address decides. If its name is invalid or its folder is gone the
// search stops there, and the package counts as not installed.
std::optional<fs::path> git_folder(const fs::path& root, const lock::Lock& lock, const GitSource& git) {
  for (const auto& [name, entry] : lock.packages) {
    if (entry.git != git.url) continue;
    // A name that isn't a package name can't be one this system installed.
    if (!valid_package_name(name)) return std::nullopt;
    const fs::path dir = installed_dir(root, name);
    std::error_code error;
    if (fs::is_directory(dir, error)) return dir;
    return std::nullopt;
  }
  return std::nullopt;
}

// Adds exactly one `package-missing` error whenever it returns none, so `resolve` can skip the
// declaration without reporting anything itself.
std::optional<fs::path> folder_of(const fs::path& root, const lock::Lock& lock, const Declared& declared,
                                  diag::Diagnostics& diagnostics) {
  const fs::path file(declared.file);
  if (const auto* local = std::get_if<LocalSource>(&declared.source)) {
    // Joining with an absolute path replaces the root: with root `/proj`, `../shared` gives
    // `/proj/../shared`, while `/opt/shared` stays `/opt/shared`.
    const fs::path dir = root / local->path;
    std::error_code error;
    if (fs::is_directory(dir, error)) return dir;
    diagnostics.error("package-missing", file, std::nullopt,
                      fmt::format("local package `{}` doesn't exist", local->path));
    return std::nullopt;
  }
  const auto& git = std::get<GitSource>(declared.source);
  if (auto dir = git_folder(root, lock, git)) return dir;
  diagnostics.error("package-missing", file, std::nullopt,
                    fmt::format("the package from {} isn't installed; run `karvo deps`", git.url));
  return std::nullopt;
}

}  // namespace

// Joins without checking, so the name has to be validated first: an absolute one would replace the
// root and `..` would climb out of the folder. `git_folder` and `install_clone` both pass
// validated names.
fs::path installed_dir(const fs::path& root, std::string_view name) {
  return root / "karvo_deps" / "packages" / fs::path(std::string(name));
}

// Used for packages being installed as well as for those being loaded, so both obey the same
// naming rule. Each error names the folder or manifest concerned and can be shown as it is.
karvo::Result<std::string> manifest_name(const fs::path& dir) {
  const fs::path path = dir / kManifestFile;
  auto text = karvo::read_file(path);
  if (!text) return karvo::fail(fmt::format("{} has no {}", dir.string(), kManifestFile));
  auto name = name_field(std::move(*text), path);
  if (!name) return karvo::fail(fmt::format("{}: {}", path.string(), name.error()));
  if (!valid_package_name(*name)) {
    return karvo::fail(
        fmt::format("{}: package name `{}` must be letters, digits and `_`", path.string(), *name));
  }
  return name;
}

std::vector<Package> resolve(const fs::path& root, const std::vector<Declared>& declared,
                             diag::Diagnostics& diagnostics) {
  auto loaded = lock::Lock::load(root);
  // A lock that can't be loaded is treated as empty: git packages are then reported as not
  // installed, while local ones still resolve.
  const lock::Lock lock = loaded ? std::move(*loaded) : lock::Lock{};
  std::vector<Package> packages;
  for (const Declared& declaration : declared) {
    const fs::path file(declaration.file);
    const auto dir = folder_of(root, lock, declaration, diagnostics);
    if (!dir) continue;
    auto name = manifest_name(*dir);
    if (!name) {
      diagnostics.error("invalid-package", file, std::nullopt, name.error());
      continue;
    }
    // Names must be unique among the packages kept so far; the earlier one stays and the later is
    // reported. One folder declared as both `pkg` and `./pkg` ends up here, since `declared`
    // compares only the written paths.
    const auto earlier = std::find_if(packages.begin(), packages.end(),
                                      [&](const Package& package) { return package.name == *name; });
    if (earlier != packages.end()) {
      diagnostics.error("duplicate-package", file, std::nullopt,
                        fmt::format("two packages are named `{}` ({} and {})", *name, earlier->dir.string(),
                                    dir->string()));
      continue;
    }
    packages.push_back(Package{*name, *dir, macro_files(*dir)});
  }
  return packages;
}

// For `host:team/my.tools.git/` the trailing slash goes first, then `.git`, then everything up to
// the last separator, leaving `my.tools`; dropping the dot gives `mytools`. The result can be
// empty, as for `/`.
std::string base_name(std::string_view url) {
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.remove_suffix(1);
  if (url.ends_with(".git")) url.remove_suffix(4);
  // The colon counts as a separator so that `host:tools`, which has no slash, still gives `tools`.
  const auto cut = url.find_last_of("/\\:");
  if (cut != std::string_view::npos) url.remove_prefix(cut + 1);
  std::string kept;
  for (char c : url) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum || c == '_' || c == '-') kept.push_back(c);
  }
  return kept;
}

}  // namespace karvo_core::packages
