// SQL and macro packages: the declarations under `packages:` in
// dependencies.yml and packages.yml, resolving each to a folder with a
// validated name and its macro files, and bringing git packages into
// `karvo_deps/packages/<name>/` pinned by commit in `karvo.lock`. Reading
// never fails: every problem becomes an error diagnostic and the item is skipped.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/diag/diag.h"

namespace karvo_core::packages {

struct GitSource {
  /// The repository address exactly as written.
  std::string url;
  /// A tag, branch or commit.
  std::string revision;
  friend bool operator==(const GitSource&, const GitSource&) = default;
};

struct LocalSource {
  /// As written; relative paths are taken from the project root.
  std::string path;
  friend bool operator==(const LocalSource&, const LocalSource&) = default;
};

struct Declared {
  /// "dependencies.yml" or "packages.yml".
  std::string file;
  std::variant<GitSource, LocalSource> source;
  friend bool operator==(const Declared&, const Declared&) = default;
};

struct Package {
  /// From the package's `karvo_package.yml`.
  std::string name;
  std::filesystem::path dir;
  /// The `.sql` files below `<dir>/macros`, sorted.
  std::vector<std::filesystem::path> macros;
  friend bool operator==(const Package&, const Package&) = default;
};

/// The declarations of `<root>/dependencies.yml`, then `<root>/packages.yml`.
std::vector<Declared> declared(const std::filesystem::path& root, diag::Diagnostics& diagnostics);

/// The usable packages, in declaration order; reads pins from `karvo.lock`.
std::vector<Package> resolve(const std::filesystem::path& root, const std::vector<Declared>& declared,
                             diag::Diagnostics& diagnostics);

/// `<root>/karvo_deps/packages/<name>`.
std::filesystem::path installed_dir(const std::filesystem::path& root, std::string_view name);

/// The validated `name` of `<dir>/karvo_package.yml`: letters, digits and `_`,
/// not starting with a digit.
karvo::Result<std::string> manifest_name(const std::filesystem::path& dir);

/// The last segment of a repository address, reduced to letters, digits, `_` and `-`.
std::string base_name(std::string_view url);

}  // namespace karvo_core::packages
