// What every command gets besides its arguments: the process environment,
// read once by main (nothing below reads it again), the Printer and whether
// the session is interactive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "karvo-cli/output/printer.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/plugins/plugins.h"

namespace karvo::steps {

/// The environment variables the host program reads; none when unset.
struct ProcessEnvironment {
  std::optional<std::string> no_color;
  std::optional<std::string> log_max_lines;
  std::optional<std::string> timezone;
  std::optional<std::string> run_date;
  std::optional<std::string> target_path;
  std::optional<std::filesystem::path> home;
  /// KARVO_PROFILES_DIR.
  std::optional<std::string> profiles_dir;
  /// KARVO_PLUGINS_DIR and HOME, as the plugin directory rules read them.
  karvo_core::plugins::Environment plugins;
  /// The registry and GitHub addresses and token.
  karvo_core::manager::FetchSettings fetch;

  /// Reads the process environment; only main calls it.
  static ProcessEnvironment read();
};

/// What one command needs besides its arguments.
struct Session {
  const ProcessEnvironment& environment;
  const output::Printer& printer;
  /// Standard input and standard error are both terminals.
  bool interactive = false;
};

}  // namespace karvo::steps
