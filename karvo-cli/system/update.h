// `karvo system update`: brings the running program to the newest release (or
// a named one) the way it was installed. A copy from a release archive
// replaces itself; a package manager's copy is never changed, the command
// only prints the package manager's own command; any other copy is refused.
// Reports are plain lines on standard output, failures go through
// Printer::error; the result says whether the command failed (status 1).
#pragma once

#include <filesystem>
#include <string>

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/steps/session.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/semver/version.h"

namespace karvo::system {

/// What an update works from besides its arguments.
struct UpdateSettings {
  /// The running program, canonical.
  std::filesystem::path exe;
  /// Read as a semantic version; a text that doesn't read counts as 0.0.0.
  std::string running_version = KARVO_VERSION_TEXT;
  steps::PackageFolders package_folders;
  karvo_core::manager::FetchSettings fetch;
};

/// The command: finds the running program through the system and updates it.
/// Returns whether it failed.
bool update(const cli::SystemUpdate& args, const output::Printer& printer, const steps::ProcessEnvironment& environment);

/// The command for the program the settings name. Returns whether it failed.
bool update_program(const cli::SystemUpdate& args, const output::Printer& printer, const UpdateSettings& settings);

/// "karvo {} is already installed" when pinned, else "karvo {} is the latest version".
std::string up_to_date(const karvo_core::semver::Version& version, bool pinned);

/// The release's version as the Python package spells it: 0.0.1-alpha-12 is 0.0.1a12.
std::string python_package_version(const karvo_core::semver::Version& version);

}  // namespace karvo::system
