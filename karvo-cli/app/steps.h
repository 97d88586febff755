// The steps that `run`, `compile`, `deps` and `validate` share: the load
// options and run date from the arguments and the environment, loading a
// project for a run (manifest written first, diagnostics printed, a project
// with errors refused), and the package and plugin syncs. Every report goes
// through the Printer; the caller decides the exit status.
#pragma once

#include <optional>
#include <string>

#include "karvo-cli/app/app.h"
#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/plugins/probe.h"
#include "karvo-core/project/project.h"

namespace karvo::app {

/// What one command needs besides its arguments.
struct Session {
  const ProcessEnvironment& environment;
  const output::Printer& printer;
  /// Standard input and standard error are both terminals.
  bool interactive = false;
};

/// The project load's environment as main read it.
karvo_core::project::Environment project_environment(const ProcessEnvironment& environment);

/// `--profiles-dir`, `--target`, `--target-path` and the `--var` pairs (a later pair wins).
karvo_core::project::LoadOptions load_options(const cli::ProjectArgs& args, const ProcessEnvironment& environment);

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

}  // namespace karvo::app

namespace karvo::plugins {

/// Installs the project's git packages; prints each install and each error.
bool sync_packages(const std::filesystem::path& project_dir, const output::Printer& printer);

/// Brings the declared plugin packages onto disk; prints each install and each error.
bool ensure(const karvo_core::project::Project& project, bool auto_install, bool refresh_unpinned,
            const output::Printer& printer, const karvo_core::manager::InstallSettings& settings,
            karvo_core::plugins::ProbeCache& cache);

/// The plugin sync of `validate`: its errors become diagnostics; nothing when
/// the list already holds an error.
void check_for_validate(const karvo_core::project::Project& project, bool auto_install,
                        karvo_core::diag::Diagnostics& diagnostics, const output::Printer& printer,
                        const karvo_core::manager::InstallSettings& settings, karvo_core::plugins::ProbeCache& cache);

}  // namespace karvo::plugins
