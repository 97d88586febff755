// `karvo validate`: the project's own checks, the target path, the plugin
// packages and options, and a dry compile of every Binding, reported as
// sorted diagnostics in text or as one JSON document; with `--live`, after a
// clean offline check, every rendered statement is checked in its source.
// Nothing stops it before its output except a bad timezone (program entry).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/steps/steps.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/run/run.h"

namespace karvo::validate {

/// Returns the exit status: 1 when any diagnostic is an error or the live check failed, else 0.
int validate(const cli::ValidateArgs& args, const steps::Session& session);

/// Turns the failed Bindings of the compile run into diagnostics: a run-level
/// error is "invalid-selector"; a Binding that needs the database to render
/// is the warning "compile-needs-run", any other failure "compile-failed".
void classify(const karvo_core::run::RunSummary& summary, karvo_core::diag::Diagnostics& diagnostics);

/// "Validation passed: 0 errors, 1 warning" and the like.
std::string summary_line(bool has_errors, std::size_t errors, std::size_t warnings);

}  // namespace karvo::validate
