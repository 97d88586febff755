/*
 * Turns the plugin requirements of a project into the form that locating reads, and checks the
 * plugins a project uses against what its packages provide. Both the search for one program and
 * the check go through the same conversion, so they agree on constraint, lock key and local path.
 * The search hands the converted list to locate_in. The check instead collects plugin ids from the
 * installed programs and from the lock, then reports each use whose id isn't among them.
 */
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/plugins/declaration.h"

namespace karvo_core::plugins {
namespace {

// The plugins a declared package provides, from disk and from its pin; none
// when neither can tell.
std::vector<karvo_protocol::PluginId> provided_by(const project::Project& project, const lock::Lock& lock,
                                                  const project::PluginRequirement& requirement,
                                                  const Environment& environment, ProbeCache& cache) {
  std::vector<karvo_protocol::PluginId> provided;
  // A failed lookup isn't reported here: the pin below may still tell what the package provides.
  // When both sources answer, ids can appear twice, which doesn't matter to a membership search.
  auto found = installed(project.root, lock, declaration(requirement), environment, cache);
  if (found) {
    for (const InstalledPackage& package : *found) {
      provided.insert(provided.end(), package.provides.begin(), package.provides.end());
    }
  }
  // A pin recorded for a `github:` source says nothing about a package of the same name now
  // declared from the default registry, so the sources must be equal.
  if (const auto pinned = lock.get(requirement.name); pinned && pinned->from == requirement.source.lock_key()) {
    provided.insert(provided.end(), pinned->provides.begin(), pinned->provides.end());
  }
  return provided;
}

}  // namespace

Declared declaration(const project::PluginRequirement& requirement) {
  Declared declared{requirement.name, requirement.version, requirement.source.lock_key(), std::nullopt};
  // A set local path is what makes installed() skip the lock and the plugins directory.
  if (const auto* local = std::get_if<project::PluginSource::Local>(&requirement.source.value)) {
    declared.local_path = local->path;
  }
  return declared;
}

karvo::Result<Located, LocateError> find_plugin(const project::Project& project, karvo_protocol::Kind kind,
                                                std::string_view name, const Environment& environment,
                                                ProbeCache& cache) {
  std::vector<Declared> declared;
  for (const auto& requirement : project.plugins) declared.push_back(declaration(requirement));
  const karvo_protocol::PluginId id{kind, std::string(name)};
  return locate_in(project.root, declared, id, environment, cache);
}

void check_uses(const project::Project& project, diag::Diagnostics& diagnostics, const Environment& environment,
                ProbeCache& cache) {
  if (project.plugin_conflict) return;
  auto loaded = lock::Lock::load(project.root);
  // A lock that fails to load acts as an empty one, which leaves only the programs on disk to tell
  // what a package provides.
  const lock::Lock lock = loaded ? std::move(*loaded) : lock::Lock{};
  std::vector<karvo_protocol::PluginId> provided;
  for (const project::PluginRequirement& requirement : project.plugins) {
    auto more = provided_by(project, lock, requirement, environment, cache);
    // One package with unknown plugins ends the whole check, since it might provide the very
    // plugin a use needs. With two known packages and a third unknown, nothing is reported.
    if (more.empty()) return;
    provided.insert(provided.end(), more.begin(), more.end());
  }
  for (const project::PluginUse& use : project.plugin_uses) {
    const karvo_protocol::PluginId id{use.kind, use.name};
    // Kind and name both count: `format/csv` doesn't cover a use of `destination/csv`.
    if (std::find(provided.begin(), provided.end(), id) != provided.end()) continue;
    diag::Diagnostic finding;
    finding.code = "undeclared-plugin";
    finding.message = fmt::format(
        "{}, but no plugin package the project declares provides it — add the package with the `{}` {} under "
        "`plugins:` in dependencies.yml, then run `karvo deps`",
        use.why, use.name, karvo_protocol::kind_text(use.kind));
    if (use.file) finding.file = *use.file;
    finding.line = use.line;
    finding.plugin_id = id;
    diagnostics.push(std::move(finding));
  }
}

}  // namespace karvo_core::plugins
