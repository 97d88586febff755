// The `plugin` subcommands from the parsed command line to an exit status.
// Reads the environment (plugins directory, registry, GitHub token) once here,
// at the entry point, and passes it down.
#pragma once

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"

namespace karvo::plugins {

int run_command(const cli::PluginCommand& command, const output::Printer& printer);

}  // namespace karvo::plugins
