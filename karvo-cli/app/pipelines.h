// The project commands that run the engine from program entry: `run` and
// `compile` (package sync, load, log file, plugin sync, checks, then the run
// with the Printer as its Ui) and `deps`. Each returns the exit status.
#pragma once

#include "karvo-cli/app/steps.h"
#include "karvo-core/run/run.h"

namespace karvo::app {

int run_pipeline(const cli::RunArgs& args, const Session& session);
int compile_pipeline(const cli::CompileArgs& args, const Session& session);
int deps(const cli::DepsArgs& args, const Session& session);

/// The install settings and plugin places from what main read.
karvo_core::manager::InstallSettings install_settings(const ProcessEnvironment& environment);
karvo_core::run::PluginPlaces plugin_places(const ProcessEnvironment& environment);

/// "{} (from {}{})": the profiles.yml path, how it was found, ", not found" when missing.
std::string profiles_text(const karvo_core::project::Project& project);

}  // namespace karvo::app
