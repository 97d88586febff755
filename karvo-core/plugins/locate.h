// Which installed version counts for a declared plugin package, and which
// program serves a plugin id for a project. Works on the scan of the plugins
// directory and the pins of `karvo.lock`; a lock file that fails to load
// counts as one without pins here (the sync reports it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/plugins/plugins.h"
#include "karvo-core/semver/requirement.h"

namespace karvo_core::plugins {

/// One entry of the project's plugin declarations, as locating reads it.
struct Declared {
  std::string name;
  /// The version constraint as written; one that doesn't parse admits every version.
  std::string constraint;
  /// The source's lock key ("registry:…", "github:…"); none for the default registry.
  std::optional<std::string> lock_key;
  /// The path of a `local:` package as declared; such a package is never looked up in the lock.
  std::optional<std::string> local_path;
};

struct Located {
  std::filesystem::path executable;
  karvo_protocol::PluginId plugin;
  /// The declared package that provides it.
  std::string package;
};

/// Every declared package is installed and none provides the plugin.
struct NotProvided {
  std::string message;
};
/// A declared package isn't installed, or looking at one failed.
struct NotInstalled {
  std::string message;
};
using LocateError = std::variant<NotProvided, NotInstalled>;

const std::string& text(const LocateError& error);

/// At most one installed version (the exact one, else the best fit by
/// prefer_stable), or else the package's loose programs.
std::vector<InstalledPackage> find(const std::filesystem::path& dir, const std::optional<std::string>& package,
                                   const std::optional<semver::Requirement>& requirement,
                                   const std::optional<semver::Version>& exact, ProbeCache& cache);

/// The programs that count for one declared package; empty means not installed.
karvo::Result<std::vector<InstalledPackage>> installed(const std::filesystem::path& root, const lock::Lock& lock,
                                                       const Declared& declared, const Environment& environment,
                                                       ProbeCache& cache);

/// The program serving `id`, searched in declaration order.
karvo::Result<Located, LocateError> locate_in(const std::filesystem::path& root,
                                              const std::vector<Declared>& declared,
                                              const karvo_protocol::PluginId& id,
                                              const Environment& environment, ProbeCache& cache);

}  // namespace karvo_core::plugins
