// Implementation details: a pin counts only for the source it was installed
// from, so a package whose declared source changed is resolved anew, and each
// source's index is loaded at most once per sync.
#include "karvo-core/manager/sync.h"

#include <fmt/format.h>

#include <map>

#include "karvo-core/plugins/declaration.h"
#include "karvo-core/plugins/unrunnable.h"

namespace karvo_core::manager {
namespace {

namespace fs = std::filesystem;
using Errors = std::vector<std::string>;

// What one sync carries from package to package. The references must outlive it. The lock is a
// working copy in memory: steps edit it and set `changed`, and sync writes it to disk at the end.
// Errors pile up so that one failing package doesn't hide the others.
struct SyncState {
  const project::Project& project;
  const InstallSettings& settings;
  plugins::ProbeCache& cache;
  fs::path dir;
  lock::Lock lock;
  bool changed = false;
  std::map<std::string, Index> indexes;
  std::vector<Synced> synced;
  Errors errors;
};

void sync_local(SyncState& state, const project::PluginRequirement& requirement, const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(state.project.root / path, error)) {
    state.errors.push_back(fmt::format("the plugin package `{}` is declared `local: {}`, but there's no file there",
                                       requirement.name, path));
    return;
  }
  // The lock counts as changed only when the path is new or different, so a repeated sync doesn't
  // rewrite the file.
  const auto known = state.lock.local.find(requirement.name);
  if (known == state.lock.local.end() || known->second != path) {
    state.lock.local[requirement.name] = path;
    state.changed = true;
  }
  // A package is recorded either as local or as a plugin, so its old pin goes; sync_one does the
  // reverse when a package stops being local.
  if (state.lock.plugins.erase(requirement.name) > 0) state.changed = true;
  state.synced.push_back(Present{requirement.name, std::nullopt});
}

// An installed copy that counts for the declaration, if any.
bool take_installed(SyncState& state, const project::PluginRequirement& requirement,
                    const std::optional<lock::Locked>& pinned, bool resolve_unlocked) {
  // A pin narrows the search to its exact version; without one, the declared requirement alone
  // decides.
  const auto exact = pinned ? std::optional<semver::Version>(pinned->version) : std::nullopt;
  const auto found = plugins::find(state.dir, requirement.name, requirement.req(), exact, state.cache);
  if (found.empty()) return false;
  const plugins::InstalledPackage& copy = found.front();
  // With a pin at 1.2.0, a copy at 1.2.0 or one without a version counts. Without a pin,
  // resolve_unlocked turns down a copy that has a version, so that the index gets to choose, but
  // still takes one that has none.
  const bool accepted = pinned ? (!copy.version || *copy.version == pinned->version)
                               : !(resolve_unlocked && copy.version);
  if (!accepted) return false;
  const auto entry = state.lock.plugins.find(requirement.name);
  // Completes a lock entry that doesn't yet say what the package provides, using the installed
  // copy; a list already there is left alone.
  if (entry != state.lock.plugins.end() && entry->second.provides.empty() && copy.version &&
      !copy.provides.empty()) {
    entry->second.provides = copy.provides;
    state.changed = true;
  }
  state.synced.push_back(Present{requirement.name, copy.version});
  return true;
}

// Tries to reuse the pinned version from the per-user cache without loading an index. False is not
// an error: the caller then goes on to install.
bool link_from_cache(SyncState& state, const project::PluginRequirement& requirement, const lock::Locked& pinned) {
  const fs::path cache_dir = plugins::cache_dir(state.settings.environment);
  // When the project's plugin folder is the cache itself, the link would point at its own place.
  if (diag::same_path(cache_dir, state.dir)) return false;
  const fs::path cached = plugins::version_dir(cache_dir, requirement.name, pinned.version);
  // A cached version counts only if its manifest can be read.
  if (!plugins::read_manifest(cached)) return false;
  if (!plugins::link_version(cached, plugins::version_dir(state.dir, requirement.name, pinned.version))) {
    return false;
  }
  state.synced.push_back(Present{requirement.name, pinned.version});
  return true;
}

// The source's index, loaded once per sync; a GitHub index holds one package.
karvo::Result<const Index*> index_for(SyncState& state, const project::PluginRequirement& requirement) {
  std::string key = requirement.source.lock_key().value_or("");
  if (std::holds_alternative<project::PluginSource::Github>(requirement.source.value)) {
    // Two packages from one GitHub source need separate entries: key "k" becomes "k#csv" for one
    // and "k#xml" for the other. Other sources share one index among their packages.
    key = fmt::format("{}#{}", key, requirement.name);
  }
  if (const auto cached = state.indexes.find(key); cached != state.indexes.end()) return &cached->second;
  auto loaded = Index::for_source(requirement.source, requirement.name, state.settings.fetch);
  // Failures aren't remembered, so the next package from the same source tries to load it again.
  if (!loaded) return karvo::fail(loaded.error());
  // The pointer stays valid while further indexes are added, because inserting into a std::map
  // doesn't move its elements.
  return &state.indexes.emplace(key, std::move(*loaded)).first->second;
}

void record(SyncState& state, const project::PluginRequirement& requirement, Installed installed,
            const OnInstalled& on_installed) {
  // Must be set before the comparison and the store below. The next sync drops a pin whose `from`
  // differs from the declared source.
  installed.entry.from = requirement.source.lock_key();
  // Copied now, because the entry is moved into the lock before the version is reported.
  const semver::Version version = installed.entry.version;
  const auto previous = state.lock.plugins.find(requirement.name);
  // Compared before the assignment below overwrites the old entry.
  const bool same = previous != state.lock.plugins.end() && previous->second == installed.entry;
  state.lock.plugins[requirement.name] = std::move(installed.entry);
  if (!installed.downloaded) {
    state.changed = true;
    state.synced.push_back(Present{requirement.name, version});
    return;
  }
  if (on_installed) {
    on_installed(fmt::format("installed plugin package `{}` {}", requirement.name, semver::to_string(version)));
  }
  // Downloading again exactly what the lock already records is no reason to rewrite it.
  if (!same) state.changed = true;
  state.synced.push_back(Downloaded{requirement.name, version});
}

std::string unrunnable_text(const project::PluginRequirement& requirement, const std::string& shown,
                            const fs::path& program) {
  return fmt::format("the plugin package `{}` ({}) can't be run: {} isn't executable; make it executable (chmod +x)",
                     requirement.name, shown, program.string());
}

// What the user can act on: which package was looked for, where, and that
// nothing could be installed; a program there that can't be run comes first.
std::string unreachable_text(const SyncState& state, const project::PluginRequirement& requirement,
                             const std::string& shown, const std::string& cause) {
  const std::string_view source = requirement.source.is_default() ? "the registry" : "its source";
  if (const auto program = plugins::unrunnable(state.dir, requirement.name)) {
    return fmt::format("{}; {} couldn't be reached for another copy: {}",
                       unrunnable_text(requirement, shown, *program), source, cause);
  }
  return fmt::format("the plugin package `{}` ({}) isn't installed in {}, and {} couldn't be reached to install it: {}",
                     requirement.name, shown, state.dir.string(), source, cause);
}

// False when the whole sync must end (the default registry can't be loaded).
bool sync_one(SyncState& state, const project::PluginRequirement& requirement, bool auto_install,
              bool resolve_unlocked, const OnInstalled& on_installed) {
  if (const auto* local = std::get_if<project::PluginSource::Local>(&requirement.source.value)) {
    sync_local(state, requirement, local->path);
    return true;
  }
  // The package isn't local any more, so a path left from an earlier declaration is dropped.
  if (state.lock.local.erase(requirement.name) > 0) state.changed = true;
  std::optional<lock::Locked> pinned = state.lock.get(requirement.name);
  // `pinned` is a copy: resetting it makes this sync ignore the pin, while the entry stays in the
  // lock until record replaces it.
  if (pinned && pinned->from != requirement.source.lock_key()) pinned.reset();
  if (take_installed(state, requirement, pinned, resolve_unlocked)) return true;
  // Needs a pin, since the cache is searched for one exact version. It is limited to the default
  // source because the cache path is built from name and version and doesn't tell sources apart.
  // It runs before the auto-install check, so linking works even with auto-install off.
  if (pinned && requirement.source.is_default() && link_from_cache(state, requirement, *pinned)) return true;
  const std::string shown = pinned ? fmt::format("locked at {}", semver::to_string(pinned->version))
                                   : requirement.version;
  if (!auto_install) {
    // A program that is there but can't be run gets its own message, as chmod helps and installing
    // isn't needed.
    if (const auto program = plugins::unrunnable(state.dir, requirement.name)) {
      state.errors.push_back(unrunnable_text(requirement, shown, *program));
      return true;
    }
    state.errors.push_back(fmt::format(
        "the plugin package `{}` ({}) isn't installed and auto-install is off; run `karvo deps`", requirement.name,
        shown));
    return true;
  }
  auto index = index_for(state, requirement);
  if (!index) {
    std::string error = unreachable_text(state, requirement, shown, index.error());
    if (requirement.source.is_default()) {
      // Replaces the errors gathered so far, so the caller sees this one alone. With any other
      // source the error is added and the remaining packages are still handled.
      state.errors = {std::move(error)};
      return false;
    }
    state.errors.push_back(std::move(error));
    return true;
  }
  auto installed = install_one(state.dir, **index, requirement, pinned, state.settings, state.cache);
  if (!installed) {
    state.errors.push_back(installed.error());
    return true;
  }
  record(state, requirement, std::move(*installed), on_installed);
  return true;
}

}  // namespace

karvo::Result<std::vector<Synced>, Errors> sync(const project::Project& project, bool auto_install,
                                                bool resolve_unlocked, const OnInstalled& on_installed,
                                                const InstallSettings& settings, plugins::ProbeCache& cache) {
  auto lock = lock::Lock::load(project.root);
  if (!lock) return karvo::unexpected(Errors{lock.error()});
  SyncState state{project, settings, cache, plugins::plugins_dir(project.root, settings.environment),
                  std::move(*lock)};
  for (const project::PluginRequirement& requirement : project.plugins) {
    if (!sync_one(state, requirement, auto_install, resolve_unlocked, on_installed)) {
      // Returns before the save below, so edits already made to the lock in memory never reach the
      // disk.
      return karvo::unexpected(std::move(state.errors));
    }
  }
  // Runs even when some packages failed, so those that succeeded stay pinned. A failed save joins
  // the other errors.
  if (state.changed) {
    auto saved = state.lock.save(project.root);
    if (!saved) state.errors.push_back(saved.error());
  }
  // A single error makes the whole sync fail, and the list of synced packages is then not
  // returned.
  if (!state.errors.empty()) return karvo::unexpected(std::move(state.errors));
  return std::move(state.synced);
}

}  // namespace karvo_core::manager
