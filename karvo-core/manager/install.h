// Installing one version of a plugin package from an index: download and
// verify (download.h), pick the program out of an archive, place it, write
// `plugin.json`, and return the entry to pin in `karvo.lock`. Nothing here
// reads or writes the lock file; the caller records the returned entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/manager/index.h"
#include "karvo-core/plugins/plugins.h"
#include "karvo-core/project/records/records.h"

namespace karvo_core::manager {

/// What installing reads of the environment, gathered once by the caller.
struct InstallSettings {
  FetchSettings fetch;
  /// Decides the per-user cache.
  plugins::Environment environment;
  std::string platform_key = platform();
};

/// Installs `version` of `package` into `dir`. `locked` holds the digests the
/// project pinned; a registry digest that disagrees with them is refused.
karvo::Result<lock::Locked> install(const std::filesystem::path& dir, const IndexPackage& package,
                                    const IndexVersion& version, const std::optional<lock::Checksums>& locked,
                                    const InstallSettings& settings, plugins::ProbeCache& cache);

/// Installs into the per-user cache, then links the version into `dir`.
karvo::Result<lock::Locked> install_linked(const std::filesystem::path& dir, const IndexPackage& package,
                                           const IndexVersion& version,
                                           const std::optional<lock::Checksums>& locked,
                                           const InstallSettings& settings, plugins::ProbeCache& cache);

struct Installed {
  lock::Locked entry;
  /// False when an installed copy with the published digest was reused.
  bool downloaded = false;
};

/// Picks the version for a declared package (the pinned one when `current`
/// is given, else the best fit) and installs it unless a copy is current.
karvo::Result<Installed> install_one(const std::filesystem::path& dir, const Index& index,
                                     const project::PluginRequirement& requirement,
                                     const std::optional<lock::Locked>& current, const InstallSettings& settings,
                                     plugins::ProbeCache& cache);

/// Whether the build is an archive, by its published file name or address.
bool is_archive(const Artifact& artifact);

}  // namespace karvo_core::manager
