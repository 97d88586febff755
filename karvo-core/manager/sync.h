// Bringing a project's declared plugin packages onto disk: reuse installed
// copies, link from the per-user cache, install from each source's index,
// and keep `karvo.lock` in step (written once, at the end, when changed).
// Also the registry's hints for plugins no declared package provides.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/project/records/project.h"

namespace karvo_core::manager {

/// The package was there already (or comes from a `local:` file).
struct Present {
  std::string name;
  /// None for a `local:` package and for a program without a version.
  std::optional<semver::Version> version;
  friend bool operator==(const Present&, const Present&) = default;
};
/// This sync downloaded it.
struct Downloaded {
  std::string name;
  semver::Version version;
  friend bool operator==(const Downloaded&, const Downloaded&) = default;
};
using Synced = std::variant<Present, Downloaded>;

/// Gets one text per download, starting with "installed ".
using OnInstalled = std::function<void(std::string_view)>;

/// Every declared package in declaration order, or every error met. An
/// unreadable `karvo.lock` or an unloadable default registry ends the sync at
/// once with that one error, and then the lock file is left untouched.
karvo::Result<std::vector<Synced>, std::vector<std::string>> sync(const project::Project& project,
                                                                  bool auto_install, bool resolve_unlocked,
                                                                  const OnInstalled& on_installed,
                                                                  const InstallSettings& settings,
                                                                  plugins::ProbeCache& cache);

/// Rewrites the hint of each diagnostic that carries a plugin id with what
/// the system registry knows; changes nothing when the registry can't load.
void explain_undeclared(diag::Diagnostics& diagnostics, const FetchSettings& settings);

}  // namespace karvo_core::manager
