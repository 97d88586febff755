// The project commands that run the engine from program entry: `run` and
// `compile` (package sync, load, log file, plugin sync, checks, then the run
// with the Printer as its Ui) and `deps`. Each returns the exit status.
#pragma once

#include "karvo-cli/steps/steps.h"

namespace karvo::app {

int run_pipeline(const cli::RunArgs& args, const steps::Session& session);
int compile_pipeline(const cli::CompileArgs& args, const steps::Session& session);
int deps(const cli::DepsArgs& args, const steps::Session& session);

}  // namespace karvo::app
