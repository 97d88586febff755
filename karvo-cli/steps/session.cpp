/*
 * Takes one snapshot of the process environment and derives the settings the commands use from it.
 * `read` copies the raw entries and adds the console's terminal flags; `from` does the rest from
 * its arguments alone, so it can be called with made-up variables.
 */
#include "karvo-cli/steps/session.h"

#include <utility>
#include <vector>

// POSIX leaves the declaration of this array to the program.
extern char** environ;

namespace karvo::steps {

ProcessEnvironment ProcessEnvironment::from(karvo_core::environment::Variables variables, bool stdin_is_terminal,
                                            bool stderr_is_terminal) {
  ProcessEnvironment environment;
  environment.no_color = variables.get("NO_COLOR");
  environment.log_max_lines = variables.get("KARVO_LOG_MAX_LINES");
  environment.timezone = variables.get("KARVO_TIMEZONE");
  environment.run_date = variables.get("KARVO_RUN_DATE");
  environment.target_path = variables.get("KARVO_TARGET_PATH");
  if (auto home = variables.get("HOME")) environment.home = std::filesystem::path(*home);
  environment.profiles_dir = variables.get("KARVO_PROFILES_DIR");
  environment.plugins = karvo_core::plugins::Environment::from(
      variables, karvo_core::environment::launch_settings(variables, stdin_is_terminal, stderr_is_terminal));
  environment.fetch = karvo_core::manager::FetchSettings::from_environment(variables);
  // Unlike `get` above, these treat an empty variable as unset.
  environment.package_folders = PackageFolders{variables.non_empty("SCOOP"), variables.non_empty("SCOOP_GLOBAL"),
                                               variables.non_empty("UV_TOOL_DIR"), variables.non_empty("PIPX_HOME")};
  // Has to stay last, since every lookup above reads `variables` before it is moved away.
  environment.variables = std::move(variables);
  return environment;
}

ProcessEnvironment ProcessEnvironment::read(const output::Console& console) {
  std::vector<std::string> entries;
  // The array ends with a null pointer; the first check covers an environment that has no array at
  // all.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return from(karvo_core::environment::Variables::from_entries(std::move(entries)), console.stdin_is_terminal,
              console.stderr_is_terminal);
}

}  // namespace karvo::steps
