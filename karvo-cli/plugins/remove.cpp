// Implementation details: what is deleted is worked out from the plugins
// directory itself — `<dir>/<name>/<version>` or a loose program directly in
// `<dir>` — never from the program path a `plugin.json` names.
#include <fmt/format.h>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/plugins/plugins.h"
#include "karvo-cli/plugins/package_arg.h"
#include "karvo-core/lock/lock.h"

namespace karvo::plugins {
namespace {

namespace fs = std::filesystem;
namespace core = karvo_core;

// Without a version this keeps every installed version of the name, so `remove foo` deletes them
// all.
std::vector<core::plugins::InstalledPackage> matching(const fs::path& dir, const PackageArg& argument,
                                                      const std::optional<core::semver::Version>& version,
                                                      core::plugins::ProbeCache& cache) {
  std::vector<core::plugins::InstalledPackage> kept;
  for (auto& package : core::plugins::discover(dir, cache)) {
    if (package.name != argument.name) continue;
    // A package of unknown version never matches an explicit one; it can only be removed by its
    // bare name.
    if (version && (!package.version || *package.version != *version)) continue;
    kept.push_back(std::move(package));
  }
  return kept;
}

// Deletes a whole version directory, or a single file for a package without a version. The
// standard calls don't treat a path that is already gone as an error, so that counts as success.
Result<void> delete_package(const fs::path& dir, const core::plugins::InstalledPackage& package) {
  std::error_code error;
  if (package.version) {
    fs::remove_all(core::plugins::version_dir(dir, package.name, *package.version), error);
  } else {
    // Only the file name is taken from the executable's path, which keeps the deletion directly
    // inside `dir` wherever that path points.
    fs::remove(dir / package.executable.filename(), error);
  }
  if (error) return fail(fmt::format("can't remove {}: {}", package.executable.string(), error.message()));
  return {};
}

// Drops the pin when the pinned version (or an unversioned copy) went away.
int unpin(const fs::path& folder, const std::string& name, const std::vector<core::plugins::InstalledPackage>& removed,
          const output::Printer& printer) {
  const auto project = project_at(folder);
  if (!project) return exit_status::kSuccess;
  auto lock = core::lock::Lock::load(project->root);
  // A lock file that can't be loaded is left as it is, and the removal still counts as a success.
  if (!lock) return exit_status::kSuccess;
  const auto entry = lock->get(name);
  if (!entry) return exit_status::kSuccess;
  // With a pin on 1.2.0, removing 1.1.0 keeps the pin; removing 1.2.0 or an unversioned copy drops
  // it.
  const bool pinned_gone = std::any_of(removed.begin(), removed.end(), [&](const auto& package) {
    return !package.version || *package.version == entry->version;
  });
  if (!pinned_gone) return exit_status::kSuccess;
  // This changes only the loaded copy; the file keeps the pin until the save below succeeds.
  lock->plugins.erase(name);
  auto saved = lock->save(project->root);
  if (!saved) {
    printer.error(saved.error());
    return exit_status::kFailure;
  }
  printer.line(output::Tone::Blue, "Unlocked", "removed the pin from karvo.lock");
  return exit_status::kSuccess;
}

}  // namespace

// Collects all matches before deleting the first one, and touches the pin only after every
// deletion has succeeded.
int remove(std::string_view argument, const fs::path& folder, const output::Printer& printer,
           const core::plugins::Environment& environment, core::plugins::ProbeCache& cache) {
  const PackageArg parts = split_package_arg(argument);
  std::optional<core::semver::Version> version;
  if (parts.rest) {
    // Needs one exact version, not a range as `install` accepts, so text that doesn't parse as a
    // version fails before anything is looked up.
    auto parsed = core::semver::parse_version(*parts.rest);
    if (!parsed) {
      printer.error(fmt::format("`{}` isn't an exact version: {}", *parts.rest, parsed.error()));
      return exit_status::kFailure;
    }
    version = std::move(*parsed);
  }
  std::error_code error;
  // The project file only has to exist to select the project's plugins directory; it isn't loaded
  // for this.
  const bool in_project = fs::is_regular_file(folder / "karvo_project.yml", error);
  const fs::path dir =
      core::plugins::plugins_dir(in_project ? std::optional<fs::path>(folder) : std::nullopt, environment);
  const auto kept = matching(dir, parts, version, cache);
  // Removing something that isn't installed is a failure, and the pin isn't looked at.
  if (kept.empty()) {
    printer.error(fmt::format("no installed plugin package matches `{}`", argument));
    return exit_status::kFailure;
  }
  for (const auto& package : kept) {
    auto deleted = delete_package(dir, package);
    if (!deleted) {
      printer.error(deleted.error());
      // Stops at the first failure: packages deleted earlier stay deleted, the rest are left, and
      // `unpin` isn't reached.
      return exit_status::kFailure;
    }
    printer.line(output::Tone::Green, "Removed",
                 fmt::format("plugin package `{}` {}", package.name,
                             package.version ? core::semver::to_string(*package.version) : "(unversioned)"));
  }
  return unpin(folder, parts.name, kept, printer);
}

}  // namespace karvo::plugins
