// Implementation details: every step that fails ends the command at once;
// everything has been reported through the Printer by then, so the pipeline
// only picks the status.

#include "karvo-cli/app/pipelines.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/output/run_ui.h"
#include "karvo-cli/plugins/project_sync.h"
#include "karvo-cli/steps/target_lock.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/manager/sync.h"
#include "karvo-core/options/options.h"
#include "karvo-core/plugins/declaration.h"
#include "karvo-core/slash.h"

namespace karvo::app {
namespace {

namespace run = karvo_core::run;
namespace project = karvo_core::project;

// Assignment makes the last value win for a repeated name: x=1 followed by x=2 gives 2.
std::map<std::string, std::string> var_map(const cli::ProjectArgs& args) {
  std::map<std::string, std::string> vars;
  for (const auto& [name, value] : args.vars) vars[name] = value;
  return vars;
}

// The options every run of the engine shares; the pipelines add their own.
run::RunOptions base_options(const cli::ProjectArgs& args, std::optional<std::string> selector, const steps::Session& session,
                             run::PluginPlaces places) {
  // Fields left alone here keep their defaults, so a pipeline must set what it needs after this
  // call, as compile does with dry_run.
  run::RunOptions options;
  options.selector = std::move(selector);
  options.target = args.target;
  options.vars = var_map(args);
  options.run_date = steps::run_date(session.environment);
  options.timezone = steps::run_timezone(args, session.environment);
  // The engine may prompt only when standard input and standard error are both terminals, as run()
  // worked out.
  options.prompt = session.interactive;
  options.plugins = std::move(places);
  options.environment = session.environment.variables.reader();
  return options;
}

// The use check and the registry's hints; `run` adds the option check.
karvo_core::diag::Diagnostics use_findings(const project::Project& project, bool no_auto_install,
                                           const steps::ProcessEnvironment& environment, karvo_core::plugins::ProbeCache& cache) {
  // The order matters: explain_undeclared works on the findings that check_uses has just
  // collected. It is given the fetch settings and is left out when automatic installs are off.
  karvo_core::diag::Diagnostics findings;
  karvo_core::plugins::check_uses(project, findings, environment.plugins, cache);
  if (!no_auto_install) karvo_core::manager::explain_undeclared(findings, environment.fetch);
  return findings;
}

bool declares_schedule(const project::Project& project, const std::string& name) {
  return std::ranges::any_of(project.schedules, [&](const auto& schedule) { return schedule.name == name; });
}

// Writes to the log the parameters this run will use, with the profiles path and target path added
// after them.
void log_parameters(const project::Project& project, const run::RunOptions& options, const output::Printer& printer) {
  // floor cuts the current time down to its day, so 17:40 on 5 March counts as 5 March. It is used
  // only when no run date was set.
  const karvo_core::dates::PlainDate today = date::floor<date::days>(options.now());
  nlohmann::ordered_json parameters = options.params(options.run_date.value_or(today));
  parameters["profiles"] = project.profiles.path;
  parameters["target_path"] = karvo_core::slash(project.target_path);
  printer.log_params(parameters);
}

// Runs the engine with the Printer as its Ui and closes the command.
int run_and_finish(const project::Project& project, const run::RunOptions& options, std::string_view command,
                   const output::Printer& printer) {
  // Two kinds of failure end differently. With summary.error set, the message is printed and
  // finish() is skipped; with failed() alone, the command is still closed by finish() but returns
  // the failure status.
  output::RunUi ui(printer);
  const run::RunSummary summary = run::run(project, options, ui);
  if (summary.error) {
    printer.error(*summary.error);
    return exit_status::kFailure;
  }
  printer.finish(command);
  return summary.failed() ? exit_status::kFailure : 0;
}

// Package sync, load and log file: how run and compile both start.
std::optional<steps::LoadedProject> open_project(const cli::ProjectArgs& project_args, const steps::Session& session) {
  // With automatic installs off, the && stops before sync_packages, so nothing is synced and
  // loading goes ahead with what is on disk.
  if (!project_args.no_auto_install && !plugins::sync_packages(project_args.project_dir, session.printer)) {
    return std::nullopt;
  }
  std::optional<steps::LoadedProject> loaded = steps::load_for_run(project_args, session);
  // The log goes under the project's root, which is known only after loading, so a project that
  // fails to load gets no log file.
  if (loaded) session.printer.log_to(loaded->project.root);
  return loaded;
}

}  // namespace

// Takes the lock, opens the project, makes sure of its plugins, checks it, then runs the engine.
// Each step relies on the one before: the checks probe plugins that ensure() has dealt with, and
// the engine starts only on a project without reported errors.
int run_pipeline(const cli::RunArgs& args, const steps::Session& session) {
  const cli::ProjectArgs& project_args = args.project;
  const output::Printer& printer = session.printer;
  // Kept in a named variable so that the lock lasts until the function returns, through loading,
  // installing and the engine's run. `clean` takes a TargetLock too before it removes the folder.
  const std::optional<steps::TargetLock> lock = steps::lock_target(project_args, session);
  if (!lock) return exit_status::kFailure;
  std::optional<steps::LoadedProject> loaded = open_project(project_args, session);
  if (!loaded) return exit_status::kFailure;
  const project::Project& project = loaded->project;
  run::PluginPlaces places = steps::plugin_places(session.environment);
  const auto settings = steps::install_settings(session.environment);
  // Called even with --no-auto-install, then with false as its second argument; compile leaves the
  // call out in that case. The cache passed here is used again by both checks below.
  if (!plugins::ensure(project, !project_args.no_auto_install, false, printer, settings, *places.cache)) {
    return exit_status::kFailure;
  }
  karvo_core::diag::Diagnostics findings =
      use_findings(project, project_args.no_auto_install, session.environment, *places.cache);
  // Options are checked only when the uses are free of errors. The results join the same findings,
  // so one report covers both checks.
  if (!findings.has_errors()) {
    karvo_core::options::check(project, project_args.target, false, findings, places.environment, *places.cache);
  }
  if (!steps::report_diags(findings, printer)) return exit_status::kFailure;

  run::RunOptions options = base_options(project_args, cli::joined_selector(args.selector, args.select), session, places);
  options.preview = args.preview;
  options.set = args.set;
  options.schedule = args.schedule;
  options.profile = args.profile;
  options.output_name = args.output_name;
  options.output_path = args.output_path;
  options.manifest_checksum = loaded->checksum;
  options.dry_run = args.dry_run;
  options.accept_schema_change = args.accept_schema_change;
  // Can't be checked with the other arguments, because the schedule names come from the loaded
  // project. An unknown name still counts as wrong usage, so the status is kUsage and not
  // kFailure.
  if (args.schedule && !declares_schedule(project, *args.schedule)) {
    printer.error(run::unknown_schedule(project, *args.schedule));
    return exit_status::kUsage;
  }
  log_parameters(project, options, printer);
  printer.detail(output::Tone::Blue, "Profiles", steps::profiles_text(project));
  return run_and_finish(project, options, "run", printer);
}

// Starts like run_pipeline, with the same lock and opening steps, but does without the option
// check, the schedule and the parameter log.
int compile_pipeline(const cli::CompileArgs& args, const steps::Session& session) {
  const cli::ProjectArgs& project_args = args.project;
  const output::Printer& printer = session.printer;
  const std::optional<steps::TargetLock> lock = steps::lock_target(project_args, session);
  if (!lock) return exit_status::kFailure;
  std::optional<steps::LoadedProject> loaded = open_project(project_args, session);
  if (!loaded) return exit_status::kFailure;
  const project::Project& project = loaded->project;
  run::PluginPlaces places = steps::plugin_places(session.environment);
  // With --no-auto-install, ensure() isn't called at all, so a plugin problem can surface only in
  // the findings below.
  if (!project_args.no_auto_install &&
      !plugins::ensure(project, true, false, printer, steps::install_settings(session.environment), *places.cache)) {
    return exit_status::kFailure;
  }
  const karvo_core::diag::Diagnostics findings =
      use_findings(project, project_args.no_auto_install, session.environment, *places.cache);
  if (!steps::report_diags(findings, printer)) return exit_status::kFailure;

  run::RunOptions options = base_options(project_args, cli::joined_selector(args.selector, args.select), session, places);
  options.set = args.set;
  options.manifest_checksum = loaded->checksum;
  // Set whatever the arguments say: this is what makes the engine's run a compile.
  options.dry_run = true;
  return run_and_finish(project, options, "compile", printer);
}

// Syncs packages before loading, then sees to the plugins that the loaded project declares. Unlike
// the pipelines it takes no target lock and opens no log.
int deps(const cli::DepsArgs& args, const steps::Session& session) {
  const output::Printer& printer = session.printer;
  if (!plugins::sync_packages(args.project_dir, printer)) return exit_status::kFailure;
  project::LoadOptions options;
  options.profiles_dir = args.profiles_dir;
  options.environment = steps::project_environment(session.environment);
  const project::LoadResult loaded = project::load(args.project_dir, options);
  if (!loaded.project) {
    // The load goes straight to project::load here, so its diagnostics have to be printed in this
    // function.
    for (const karvo_core::diag::Diagnostic* diagnostic : loaded.diagnostics.sorted()) printer.diag(*diagnostic);
    return exit_status::kFailure;
  }
  // No PluginPlaces are built for this command, so it makes a cache of its own that lasts for this
  // call.
  karvo_core::plugins::ProbeCache cache(session.environment.plugins.launch);
  if (!plugins::ensure(*loaded.project, true, true, printer, steps::install_settings(session.environment), cache)) {
    return exit_status::kFailure;
  }
  const std::string counts = fmt::format("{} plugin(s) and {} package(s)", loaded.project->plugins.size(),
                                         loaded.project->packages.size());
  std::error_code ignored;
  // The error_code overload doesn't throw; if the lookup itself fails it returns false, and the
  // message for a missing lock file is shown.
  if (!std::filesystem::exists(loaded.project->root / karvo_core::lock::kFileName, ignored)) {
    printer.line(output::Tone::Green, "Synced",
                 fmt::format("{}; nothing needed pinning, so no karvo.lock was written", counts));
    return 0;
  }
  printer.line(output::Tone::Green, "Synced", fmt::format("{}; karvo.lock is up to date", counts));
  return 0;
}

}  // namespace karvo::app
