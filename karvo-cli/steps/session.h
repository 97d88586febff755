// What every command gets besides its arguments: the process environment,
// read once by main (nothing below reads it again), the Printer and whether
// the session is interactive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "karvo-cli/output/console.h"
#include "karvo-cli/output/printer.h"
#include "karvo-core/environment/variables.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/plugins/plugins.h"

namespace karvo::steps {

/// SCOOP, SCOOP_GLOBAL, UV_TOOL_DIR and PIPX_HOME, each none when unset or
/// empty: the folders that tell how the running program was installed.
struct PackageFolders {
  std::optional<std::string> scoop;
  std::optional<std::string> scoop_global;
  std::optional<std::string> uv_tool_dir;
  std::optional<std::string> pipx_home;
};

/// The process environment, read once by main: every variable (for the
/// templates' `env_var()` and secret masking) and the values taken from them;
/// none when unset. Tests build their own.
struct ProcessEnvironment {
  karvo_core::environment::Variables variables;
  std::optional<std::string> no_color;
  std::optional<std::string> log_max_lines;
  std::optional<std::string> timezone;
  std::optional<std::string> run_date;
  std::optional<std::string> target_path;
  std::optional<std::filesystem::path> home;
  /// KARVO_PROFILES_DIR.
  std::optional<std::string> profiles_dir;
  /// KARVO_PLUGINS_DIR and HOME, as the plugin directory rules read them,
  /// and how plugin programs start (handshake time-out, KARVO_INTERACTIVE).
  karvo_core::plugins::Environment plugins;
  /// The registry and GitHub addresses and token.
  karvo_core::manager::FetchSettings fetch;
  PackageFolders package_folders;

  /// Every value taken from `variables`; whether standard input and standard
  /// error are terminals decides the plugins' KARVO_INTERACTIVE.
  static ProcessEnvironment from(karvo_core::environment::Variables variables, bool stdin_is_terminal,
                                 bool stderr_is_terminal);
  /// Reads the process environment; only main calls it.
  static ProcessEnvironment read(const output::Console& console);
};

/// What one command needs besides its arguments.
struct Session {
  const ProcessEnvironment& environment;
  const output::Printer& printer;
  /// Standard input and standard error are both terminals.
  bool interactive = false;
};

}  // namespace karvo::steps
