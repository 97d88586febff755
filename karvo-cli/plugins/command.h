// The `plugin` subcommands from the parsed command line to an exit status,
// with the plugins directory, registry and GitHub token main read.
#pragma once

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"
#include "karvo-core/manager/install.h"

namespace karvo::plugins {

int run_command(const cli::PluginCommand& command, const output::Printer& printer,
                const karvo_core::manager::InstallSettings& settings);

}  // namespace karvo::plugins
