// The steps that `run`, `compile`, `deps` and `validate` share: the load
// options, run date and timezone from the arguments and the environment,
// loading a project for a run (manifest written first, diagnostics printed, a
// project with errors refused), and the install settings and plugin places.
// Every report goes through the Printer; the caller decides the exit status.
#pragma once

#include <optional>
#include <string>

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/steps/session.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/project/load.h"
#include "karvo-core/run/run.h"
#include "karvo-core/target/target.h"

namespace karvo::steps {

/// The project load's environment as main read it.
karvo_core::project::Environment project_environment(const ProcessEnvironment& environment);

/// KARVO_TARGET_PATH (when not empty) and HOME, as the target rules read them.
karvo_core::target::Environment target_environment(const ProcessEnvironment& environment);

/// `--profiles-dir`, `--target`, `--target-path` and the `--var` pairs (a later pair wins).
karvo_core::project::LoadOptions load_options(const cli::ProjectArgs& args, const ProcessEnvironment& environment);

/// `--timezone` when given (even empty), else a non-empty KARVO_TIMEZONE.
std::optional<std::string> run_timezone(const cli::ProjectArgs& args, const ProcessEnvironment& environment);

/// KARVO_RUN_DATE read as "%Y-%m-%d"; none when unset or unreadable, silently.
std::optional<karvo_core::dates::PlainDate> run_date(const ProcessEnvironment& environment);

/// Writes the manifest of a loaded project and returns its checksum, or
/// removes a stale one when none loaded (none returned).
karvo::Result<std::optional<std::string>> write_manifest(const karvo_core::project::Project* project,
                                                         const karvo_core::manifest::ReportErrors& errors,
                                                         const cli::ProjectArgs& args,
                                                         const ProcessEnvironment& environment);

/// Prints the list; false, after the "the project has {} error(s)" line, when it holds an error.
bool report_diags(const karvo_core::diag::Diagnostics& diagnostics, const output::Printer& printer);

struct LoadedProject {
  karvo_core::project::Project project;
  std::optional<std::string> checksum;
};

/// Loads the project for `run` and `compile`; none once everything has been reported.
std::optional<LoadedProject> load_for_run(const cli::ProjectArgs& args, const Session& session);

/// The install settings and plugin places from what main read.
karvo_core::manager::InstallSettings install_settings(const ProcessEnvironment& environment);
karvo_core::run::PluginPlaces plugin_places(const ProcessEnvironment& environment);

/// "{} (from {}{})": the profiles.yml path, how it was found, ", not found" when missing.
std::string profiles_text(const karvo_core::project::Project& project);

}  // namespace karvo::steps
