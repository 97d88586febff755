// Implementation details: the manifest is written (or a stale one removed)
// before the command decides whether the project is good enough to run, so
// tools reading it see the state of the last load, errors included.

#include "karvo-cli/steps/steps.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>

#include "karvo-core/dates/convert.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/target/target.h"

namespace karvo::steps {
namespace {

namespace project = karvo_core::project;

// Warnings that `run` and `compile` keep to themselves; `validate` shows them.
bool is_quiet_warning(const karvo_core::diag::Diagnostic& diagnostic) {
  // The severity is tested before the code, so an error that carries one of the two codes below is
  // still printed.
  if (diagnostic.severity != karvo_core::diag::Severity::Warning) return false;
  return diagnostic.code == "missing-target" || diagnostic.code == "unmanaged-report";
}

void print_project_errors(std::size_t count, const output::Printer& printer) {
  printer.error(fmt::format("the project has {} error(s); fix them before running (see `karvo validate`)", count));
}

}  // namespace

karvo_core::target::Environment target_environment(const ProcessEnvironment& environment) {
  karvo_core::target::Environment target;
  // An empty variable is left out here, so it counts as unset when the target is resolved;
  // `project_environment` passes the value on unchanged.
  if (environment.target_path && !environment.target_path->empty()) target.target_path = environment.target_path;
  target.home = environment.home;
  return target;
}

project::Environment project_environment(const ProcessEnvironment& environment) {
  project::Environment result;
  result.target_path = environment.target_path;
  result.profiles_dir = environment.profiles_dir;
  result.home = environment.home;
  result.variable = environment.variables.reader();
  // The clock is read on each call, so two calls give two different times. The cast drops whatever
  // part of the clock's tick is finer than a microsecond.
  result.now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return result;
}

project::LoadOptions load_options(const cli::ProjectArgs& args, const ProcessEnvironment& environment) {
  project::LoadOptions options;
  options.profiles_dir = args.profiles_dir;
  options.target = args.target;
  options.target_path = args.target_path;
  // Going through a map makes a later pair overwrite an earlier one and leaves the names sorted:
  // b=1, a=2, b=3 comes out as a=2, b=3.
  std::map<std::string, std::string> vars;
  for (const auto& [name, value] : args.vars) vars[name] = value;
  options.vars.assign(vars.begin(), vars.end());
  options.environment = project_environment(environment);
  return options;
}

std::optional<std::string> run_timezone(const cli::ProjectArgs& args, const ProcessEnvironment& environment) {
  // Only presence counts for the option, so an empty one is returned and hides the variable. The
  // variable has to be non-empty as well.
  if (args.timezone) return args.timezone;
  if (environment.timezone && !environment.timezone->empty()) return environment.timezone;
  return std::nullopt;
}

std::optional<karvo_core::dates::PlainDate> run_date(const ProcessEnvironment& environment) {
  if (!environment.run_date) return std::nullopt;
  return karvo_core::dates::parse_run_date(*environment.run_date);
}

karvo::Result<std::optional<std::string>> write_manifest(const project::Project* project,
                                                         const karvo_core::manifest::ReportErrors& errors,
                                                         const cli::ProjectArgs& args,
                                                         const ProcessEnvironment& environment) {
  if (project != nullptr) {
    auto written = karvo_core::manifest::write(*project, errors);
    // A failed write names the source of the target path, so the user can tell which setting to
    // change.
    if (!written) {
      return karvo::fail(fmt::format("{} (target path from {})", written.error(),
                                     karvo_core::target::source_text(project->target_source)));
    }
    return std::optional<std::string>(std::move(*written));
  }
  // With no loaded project to ask for its target, the path is worked out again from the arguments,
  // the project's own value and the environment.
  const std::optional<std::string> value = karvo_core::target::project_value(args.project_dir);
  // If this fails there is no folder to look in, so nothing is removed, and the result is still a
  // success without a checksum.
  auto target = karvo_core::target::resolve(args.project_dir, args.target_path, value, target_environment(environment));
  // A stale manifest must not outlive a project that no longer loads; failing to remove it changes nothing.
  if (target) (void)karvo_core::manifest::remove(target->path);
  return std::optional<std::string>();
}

bool report_diags(const karvo_core::diag::Diagnostics& diagnostics, const output::Printer& printer) {
  // Warnings are printed too but don't change the result: a list with two warnings and no error
  // returns true.
  for (const karvo_core::diag::Diagnostic* diagnostic : diagnostics.sorted()) printer.diag(*diagnostic);
  if (!diagnostics.has_errors()) return true;
  print_project_errors(diagnostics.error_count(), printer);
  return false;
}

std::optional<LoadedProject> load_for_run(const cli::ProjectArgs& args, const Session& session) {
  project::LoadResult loaded = project::load(args.project_dir, load_options(args, session.environment));
  karvo_core::manifest::ReportErrors errors;
  if (loaded.project) {
    // Masking is set from the project before anything is printed below, so the messages of this
    // load already follow the project's choice.
    karvo_core::secrets::set_enabled(loaded.project->mask_secrets);
    errors = karvo_core::manifest::report_errors(*loaded.project, loaded.diagnostics);
  }
  // This points into `loaded`, so it is valid only until the project is moved out at the end.
  const project::Project* project = loaded.project ? &*loaded.project : nullptr;
  // This comes before the check for errors: a project that loaded with errors still gets its
  // manifest, with `errors` in it, and one that didn't load has its old manifest removed.
  auto checksum = write_manifest(project, errors, args, session.environment);
  if (!checksum) {
    session.printer.error(checksum.error());
    return std::nullopt;
  }
  for (const karvo_core::diag::Diagnostic* diagnostic : loaded.diagnostics.sorted()) {
    // Only the printing is filtered. The error check below looks at the full list, and a quiet
    // diagnostic is a warning, so no counted error goes unprinted.
    if (!is_quiet_warning(*diagnostic)) session.printer.diag(*diagnostic);
  }
  if (loaded.diagnostics.has_errors()) {
    print_project_errors(loaded.diagnostics.error_count(), session.printer);
    return std::nullopt;
  }
  // The optional has to be tested before it is dereferenced below, even when no error was counted.
  if (!loaded.project) return std::nullopt;
  // The checksum is itself optional inside the result: the outer layer was checked above, and the
  // inner one is moved along as it is.
  return LoadedProject{std::move(*loaded.project), std::move(*checksum)};
}

karvo_core::manager::InstallSettings install_settings(const ProcessEnvironment& environment) {
  karvo_core::manager::InstallSettings settings;
  settings.fetch = environment.fetch;
  settings.environment = environment.plugins;
  return settings;
}

karvo_core::run::PluginPlaces plugin_places(const ProcessEnvironment& environment) {
  karvo_core::run::PluginPlaces places;
  places.environment = environment.plugins;
  // Copies of the returned places share this one cache through the pointer, while another call of
  // this function starts a new one. Code that wants to share probes must pass the same places
  // around.
  places.cache = std::make_shared<karvo_core::plugins::ProbeCache>(environment.plugins.launch);
  return places;
}

std::string profiles_text(const project::Project& project) {
  const karvo_core::profiles::Profiles& profiles = project.profiles;
  // With path "p/profiles.yml", label "x" and no file this gives "p/profiles.yml (from x, not
  // found)"; with a file the last part is left out.
  return fmt::format("{} (from {}{})", profiles.path, profiles.source_label, profiles.file ? "" : ", not found");
}

}  // namespace karvo::steps
