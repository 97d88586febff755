// Where plugin programs live on disk: the plugins directory and the per-user
// cache, one installed package version with its `plugin.json`, placing a
// version into another directory, and the scan of what a directory holds.
// The environment arrives from the entry point (Environment::from);
// scanning never fails, it skips whatever it can't read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/environment/variables.h"
#include "karvo-core/plugins/probe.h"
#include "karvo-core/semver/version.h"
#include "karvo-protocol/host/child_process.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::plugins {

/// What the process environment says about plugin programs: where the
/// directory rules look, and how every program is started.
struct Environment {
  /// KARVO_PLUGINS_DIR; an empty value counts as unset.
  std::optional<std::string> plugins_dir;
  /// HOME.
  std::optional<std::filesystem::path> home;
  karvo_protocol::host::LaunchSettings launch;

  /// KARVO_PLUGINS_DIR and a non-empty HOME of `variables`.
  static Environment from(const environment::Variables& variables, karvo_protocol::host::LaunchSettings launch);
};

/// `plugin.json`: the program's file name and the plugins it serves.
struct Manifest {
  std::string executable;
  std::vector<karvo_protocol::PluginId> provides;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// One installed package version, or one loose program.
struct InstalledPackage {
  std::string name;
  /// None for loose programs and `local:` packages.
  std::optional<semver::Version> version;
  std::filesystem::path executable;
  std::vector<karvo_protocol::PluginId> provides;

  friend bool operator==(const InstalledPackage&, const InstalledPackage&) = default;
};

/// KARVO_PLUGINS_DIR, else `<root>/karvo_deps/plugins` in a project, else cache_dir().
std::filesystem::path plugins_dir(const std::optional<std::filesystem::path>& project_root,
                                  const Environment& environment);
/// KARVO_PLUGINS_DIR, else `<home>/.karvo/plugins`, else the relative `.karvo/plugins`.
std::filesystem::path cache_dir(const Environment& environment);
/// `<home>/.karvo`, else the relative `.karvo`: the per-user folder, made
/// owner-only (0700) whenever karvo creates it.
std::filesystem::path user_folder(const Environment& environment);
/// `<dir>/<package>/<version>`; creates nothing.
std::filesystem::path version_dir(const std::filesystem::path& dir, const std::string& package,
                                  const semver::Version& version);

/// None when `plugin.json` is missing, unreadable, malformed, has a key twice,
/// or names an executable that is not a plain file name.
std::optional<Manifest> read_manifest(const std::filesystem::path& version_dir);
/// Replaces `<version dir>/plugin.json` atomically.
karvo::Result<void> write_manifest(const std::filesystem::path& version_dir, const Manifest& manifest);
/// A hard link where possible, else a copy with mode 0755.
karvo::Result<void> link_or_copy(const std::filesystem::path& source, const std::filesystem::path& target);
/// Places the program, then the manifest, of one version into another directory.
karvo::Result<void> link_version(const std::filesystem::path& from, const std::filesystem::path& to);

/// Loose programs first in path order, then each package's versions in
/// ascending version order. Loose programs are probed through `cache`.
std::vector<InstalledPackage> scan(const std::filesystem::path& dir, const std::optional<std::string>& only,
                                   ProbeCache& cache);
/// scan() of every package.
std::vector<InstalledPackage> discover(const std::filesystem::path& dir, ProbeCache& cache);

}  // namespace karvo_core::plugins
