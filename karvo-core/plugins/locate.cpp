// Implementation details: a lock pin counts only for the source it was
// installed from, and a pinned version that isn't installed never falls back
// to another installed version.
#include "karvo-core/plugins/locate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "karvo-core/semver/prefer_stable.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;

// Entries without a version are the loose programs; they serve as the fallback when no installed
// version is chosen.
std::vector<InstalledPackage> loose_only(const std::vector<InstalledPackage>& all) {
  std::vector<InstalledPackage> out;
  for (const auto& entry : all) {
    if (!entry.version) out.push_back(entry);
  }
  return out;
}

// Unlike a package that is merely not installed, a missing local file or a failed probe is an
// error, not an empty list. That makes locate_in stop at this package.
karvo::Result<std::vector<InstalledPackage>> installed_local(const fs::path& root, const Declared& declared,
                                                             ProbeCache& cache) {
  // A relative path is taken from the project root; an absolute one replaces the root when the two
  // are joined.
  const fs::path program = root / *declared.local_path;
  std::error_code error;
  // With the error code overload, a path that can't be examined counts as no file instead of
  // throwing.
  if (!fs::is_regular_file(program, error)) {
    return karvo::fail(fmt::format("the plugin package `{}` is declared `local: {}`, but there's no file at {}",
                                   declared.name, *declared.local_path, program.string()));
  }
  auto provides = probe(program, cache);
  if (!provides) return karvo::fail(std::move(provides).error());
  return std::vector<InstalledPackage>{{declared.name, std::nullopt, program, std::move(*provides)}};
}

std::string plugin_text(const karvo_protocol::PluginId& id) {
  return fmt::format("the {} plugin `{}`", karvo_protocol::kind_text(id.kind), id.name);
}

// Expects names already wrapped in backticks. One missing package gives "the plugin package `csv`
// isn't installed", two give "the plugin packages `csv`, `s3` aren't installed".
std::string not_installed_text(const karvo_protocol::PluginId& id, const std::vector<std::string>& missing,
                               const fs::path& dir) {
  const bool several = missing.size() > 1;
  return fmt::format(
      "{} isn't installed: the plugin package{} {} {} (looked in {}); run `karvo deps` to install the project's "
      "plugins",
      plugin_text(id), several ? "s" : "", fmt::join(missing, ", "), several ? "aren't installed" : "isn't installed",
      dir.string());
}

}  // namespace

// The reference points into `error`, so it must not outlive it.
const std::string& text(const LocateError& error) {
  return std::visit([](const auto& kind) -> const std::string& { return kind.message; }, error);
}

// An exact version takes precedence over the requirement, which is then not consulted at all. An
// empty result means that neither a suitable version nor a loose program was found.
std::vector<InstalledPackage> find(const fs::path& dir, const std::optional<std::string>& package,
                                   const std::optional<semver::Requirement>& requirement,
                                   const std::optional<semver::Version>& exact, ProbeCache& cache) {
  const std::vector<InstalledPackage> all = scan(dir, package, cache);
  if (exact) {
    for (const auto& entry : all) {
      if (entry.version && *entry.version == *exact) return {entry};
    }
    // With 1.2.0 asked for and only 1.3.0 installed, the result is the loose programs, or nothing,
    // but not 1.3.0.
    return loose_only(all);
  }
  std::vector<InstalledPackage> candidates;
  for (const auto& entry : all) {
    // Only entries with a version may become candidates, because the accessor passed to
    // prefer_stable dereferences it unchecked.
    if (entry.version) candidates.push_back(entry);
  }
  auto chosen = semver::prefer_stable(candidates, requirement.value_or(semver::Requirement{}),
                                      [](const InstalledPackage& entry) -> const semver::Version& {
                                        return *entry.version;
                                      });
  if (chosen) return {std::move(*chosen)};
  return loose_only(all);
}

karvo::Result<std::vector<InstalledPackage>> installed(const fs::path& root, const lock::Lock& lock,
                                                       const Declared& declared, const Environment& environment,
                                                       ProbeCache& cache) {
  if (declared.local_path) return installed_local(root, declared, cache);
  std::optional<semver::Version> pinned;
  // The pin must come from the declared source. After a switch to another source it is ignored,
  // and the constraint chooses among the installed versions.
  if (auto locked = lock.get(declared.name); locked && locked->from == declared.lock_key) {
    pinned = locked->version;
  }
  auto requirement = semver::parse_requirement(declared.constraint);
  return find(plugins_dir(root, environment), declared.name,
              requirement ? std::move(*requirement) : semver::Requirement{}, pinned, cache);
}

// Goes through the packages in declaration order and returns the first program that provides the
// id, so when two packages provide it the earlier declaration wins.
karvo::Result<Located, LocateError> locate_in(const fs::path& root, const std::vector<Declared>& declared,
                                              const karvo_protocol::PluginId& id, const Environment& environment,
                                              ProbeCache& cache) {
  auto loaded = lock::Lock::load(root);
  const lock::Lock lock = loaded ? std::move(*loaded) : lock::Lock{};
  std::vector<std::string> missing;
  for (const Declared& package : declared) {
    auto programs = installed(root, lock, package, environment, cache);
    // A failed lookup ends the search at once, even if a later package provides the plugin.
    if (!programs) return karvo::unexpected(LocateError{NotInstalled{std::move(programs).error()}});
    // Only noted, as a later package may still serve the id: with `a` missing and `b` providing
    // it, the search succeeds.
    if (programs->empty()) missing.push_back(fmt::format("`{}`", package.name));
    for (const auto& program : *programs) {
      for (const auto& provided : program.provides) {
        if (provided == id) return Located{program.executable, id, package.name};
      }
    }
  }
  // While a package is missing, it can't be said that none provides the plugin, so this answer
  // comes before NotProvided.
  if (!missing.empty()) {
    return karvo::unexpected(LocateError{NotInstalled{not_installed_text(id, missing, plugins_dir(root, environment))}});
  }
  return karvo::unexpected(
      LocateError{NotProvided{fmt::format("no plugin package the project declares provides {}", plugin_text(id))}});
}

}  // namespace karvo_core::plugins
