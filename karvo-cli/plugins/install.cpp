// Implementation details: the version is chosen here (pin, request, declared
// constraint); downloading and verifying are the manager's. When the chosen
// version is the pinned one, its pinned digests are checked as well.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/plugins/plugins.h"
#include "karvo-cli/plugins/package_arg.h"
#include "karvo-core/constraints/constraints.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/manager/index.h"

namespace karvo::plugins {
namespace {

namespace fs = std::filesystem;
namespace core = karvo_core;

// The result points into `project` and is valid only while that object lives unchanged; null means
// no project or no declaration of this name.
const core::project::PluginRequirement* declaration_of(const std::optional<core::project::Project>& project,
                                                       std::string_view name) {
  if (!project) return nullptr;
  for (const auto& requirement : project->plugins) {
    if (requirement.name == name) return &requirement;
  }
  return nullptr;
}

// The requirement versions are picked by; an error text when the request
// contradicts the declaration.
Result<core::semver::Requirement> effective_requirement(const core::project::PluginRequirement* declared,
                                                        const std::optional<core::semver::Requirement>& requested,
                                                        std::string_view requested_text, std::string_view name) {
  // An undeclared package is bound only by the request, or by a default-constructed requirement
  // when there is none.
  if (declared == nullptr) return requested.value_or(core::semver::Requirement{});
  const core::semver::Requirement declared_req = declared->req();
  if (!requested) return declared_req;
  // `both` holds references, not copies, so `declared_req` has to be a named local that outlives
  // the calls below.
  const core::constraints::Requirements both{std::cref(declared_req), std::cref(*requested)};
  if (!core::constraints::compatible(both)) {
    return fail(fmt::format("`{}` contradicts the project's declared constraint `{}` for `{}`", requested_text,
                            declared->version, name));
  }
  return core::constraints::combine(both);
}

// What the helpers need from one `install` call. Apart from the name it holds only references, so
// it must not outlive that call.
struct Context {
  std::string name;
  const output::Printer& printer;
  const core::manager::InstallSettings& settings;
  core::plugins::ProbeCache& cache;
};

// Prints and returns the failure status in one step, so a caller can end with a single return
// statement.
int fail_with(const Context& context, std::string_view message) {
  context.printer.error(message);
  return exit_status::kFailure;
}

// Records the new pin; a lock file that failed to load is reported, never replaced.
int pin(const Context& context, const fs::path& root, const Result<core::lock::Lock>& loaded,
        core::lock::Locked entry) {
  // By now the package is already on disk; a failure here changes the exit status but doesn't undo
  // the install.
  if (!loaded) return fail_with(context, loaded.error());
  core::lock::Lock lock = *loaded;
  // The text is made before `entry` is moved into the map, because the message below still needs
  // it.
  const std::string version = core::semver::to_string(entry.version);
  // Adds the pin or replaces the one of the same name; the other pins loaded from the file are
  // saved back with it.
  lock.plugins[context.name] = std::move(entry);
  auto saved = lock.save(root);
  if (!saved) return fail_with(context, saved.error());
  context.printer.line(output::Tone::Blue, "Locked", fmt::format("karvo.lock pins `{}` to {}", context.name, version));
  return exit_status::kSuccess;
}

}  // namespace

std::optional<core::project::Project> project_at(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_regular_file(folder / "karvo_project.yml", error)) return std::nullopt;
  // Load problems aren't reported from here: the caller gets just the project, or none.
  auto loaded = core::project::load(folder, core::project::LoadOptions{});
  return std::move(loaded.project);
}

// Works in a fixed order: parse the argument, find the declaration and its source, open the index,
// choose a version, install it, then pin it. Each failure returns at once, so nothing is installed
// before a version has been chosen and the lock file is written only after the install succeeded.
int install(std::string_view argument, const fs::path& folder, bool update, const output::Printer& printer,
            const core::manager::InstallSettings& settings, core::plugins::ProbeCache& cache) {
  const PackageArg parts = split_package_arg(argument);
  const Context context{parts.name, printer, settings, cache};
  std::optional<core::semver::Requirement> requested;
  // A malformed requirement ends the command before the project or the index is touched.
  if (parts.rest) {
    auto parsed = core::semver::parse_requirement(*parts.rest);
    if (!parsed) return fail_with(context, fmt::format("invalid version `{}`: {}", *parts.rest, parsed.error()));
    requested = std::move(*parsed);
  }
  const auto project = project_at(folder);
  const auto* declared = declaration_of(project, parts.name);
  // A package the project doesn't declare comes from the default source.
  const core::project::PluginSource source = declared ? declared->source : core::project::PluginSource{};
  // A local package is used where it lies, so this returns before any index is opened or pin is
  // written.
  if (const auto* local = std::get_if<core::project::PluginSource::Local>(&source.value)) {
    printer.line(output::Tone::Blue, "Local",
                 fmt::format("plugin package `{}` is used from {}; there's nothing to install", parts.name,
                             local->path));
    return exit_status::kSuccess;
  }
  auto index = core::manager::Index::for_source(source, parts.name, settings.fetch);
  if (!index) return fail_with(context, index.error());
  const auto* package = index->package(parts.name);
  if (package == nullptr) {
    // The user may have typed a plugin's name instead of its package's; the message then names the
    // packages that provide it.
    const auto providers = index->providers_of_name(parts.name);
    if (providers.empty()) return fail_with(context, fmt::format("the registry has no plugin package `{}`", parts.name));
    return fail_with(context, fmt::format("the registry has no plugin package `{}`; the `{}` plugin comes in {}",
                                          parts.name, parts.name, core::manager::quoted_names(providers)));
  }
  // The "no project" error only fills the Result and is never printed, since without a project the
  // function returns before `pin`. A real load error doesn't stop the install either; it is
  // reported by `pin` at the end.
  const Result<core::lock::Lock> loaded =
      project ? core::lock::Lock::load(project->root) : Result<core::lock::Lock>(fail("no project"));
  std::optional<core::lock::Locked> pinned = loaded ? loaded->get(parts.name) : std::nullopt;
  // A pin taken from another source says nothing about this one, so neither its version nor its
  // digests are used.
  if (pinned && pinned->from != source.lock_key()) pinned.reset();
  auto requirement = effective_requirement(declared, requested, parts.rest.value_or(""), parts.name);
  if (!requirement) return fail_with(context, requirement.error());
  // With a pin on 1.2.0, a plain install takes 1.2.0 again even if 1.3.0 is out. An update, or any
  // request after "@", picks the best version that meets the requirement for this platform
  // instead.
  const bool use_pin = pinned && !update && !requested;
  const auto chosen = use_pin ? package->exact(pinned->version) : package->best(*requirement, settings.platform_key);
  if (!chosen) {
    return fail_with(context, fmt::format("no version of the plugin package `{}` matches `{}` for {}", parts.name,
                                          core::semver::to_string(*requirement), settings.platform_key));
  }
  const fs::path dir = core::plugins::plugins_dir(
      project ? std::optional<fs::path>(project->root) : std::nullopt, settings.environment);
  // Reinstalling the pinned version must give the very bytes that were pinned.
  const auto locked = pinned && pinned->version == chosen->version
                          ? std::optional<core::lock::Checksums>(pinned->sha256)
                          : std::nullopt;
  // Only packages from the default source go through `install_linked`; any other source uses the
  // plain install. Both get the pinned digests when the chosen version equals the pinned one, even
  // if it was picked as the best match.
  auto entry = source.is_default() ? core::manager::install_linked(dir, *package, *chosen, locked, settings, cache)
                                   : core::manager::install(dir, *package, *chosen, locked, settings, cache);
  if (!entry) return fail_with(context, entry.error());
  // Recorded so that the next run can tell whether the pin belongs to the source then declared.
  entry->from = source.lock_key();
  printer.line(output::Tone::Green, "Installed",
               fmt::format("plugin package `{}` {} ({})", parts.name, core::semver::to_string(entry->version),
                           karvo_protocol::ids_text(entry->provides)));
  // Without a declaration the package is installed but karvo.lock is left alone.
  if (!project || declared == nullptr) return exit_status::kSuccess;
  return pin(context, project->root, loaded, std::move(*entry));
}

}  // namespace karvo::plugins
