// The host program from its parsed words to its exit status: parse the
// command line, build the one Printer, check the run's timezone and run the
// chosen command. Everything the process environment says arrives in
// ProcessEnvironment, read once by main; nothing below reads it again.
#pragma once

#include <span>
#include <string>

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/console.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/steps/session.h"

namespace karvo::app {

/// The whole program after main has gathered its inputs; returns the exit status.
int run(std::span<const std::string> words, const steps::ProcessEnvironment& environment,
        output::Console console, output::Clock clock);

/// The `clean` command: plain lines on standard error, status 0 or 1.
int clean(const cli::CleanArgs& args, const steps::ProcessEnvironment& environment);

}  // namespace karvo::app
