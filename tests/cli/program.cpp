/*
 * Builds shell command lines around the built program, runs them and hands back exit status and
 * output as an `Outcome`. Both runners pass one string to `run_command` and use a scratch folder
 * for what can't travel in it: the redirected error stream, or the text to type.
 */
#include "tests/cli/program.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "karvo-base/temp_dir.h"
#include "tests/support/paths.h"

namespace karvo::test {

std::string read_text(const std::filesystem::path& path) {
  // A file that can't be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Outcome run_karvo(const std::string& arguments, const std::filesystem::path& dir, const std::string& environment) {
  auto scratch = karvo::TempDir::create();
  // Status -1 marks a run that didn't start; a program's own exit codes lie in 0 to 255.
  if (!scratch) return {-1, "", ""};
  const std::filesystem::path err = scratch->path() / "err";
  // `environment` and `arguments` stand unquoted so that the shell splits them into words; the
  // paths sit in single quotes and so can't contain one.
  const std::string command = fmt::format("cd '{}' && env -u NO_COLOR -u KARVO_TIMEZONE {} '{}' {} 2>'{}' </dev/null",
                                          dir.string(), environment, KARVO_PROGRAM, arguments, err.string());
  const CommandOutput output = run_command(command);
  return {output.status, output.out, read_text(err)};
}

Outcome run_on_terminal(const std::string& arguments, const std::filesystem::path& dir, const std::string& input,
                        const std::string& environment) {
  auto scratch = karvo::TempDir::create();
  if (!scratch) return {-1, "", ""};
  const std::filesystem::path typed = scratch->path() / "input";
  write_text(typed, input);
  const std::string command =
      fmt::format("cd '{}' && env -u NO_COLOR -u KARVO_TIMEZONE PTY_INPUT='{}' {} /usr/bin/python3 '{}' '{}' {} </dev/null",
                  dir.string(), typed.string(), environment, KARVO_PTY_RUN, KARVO_PROGRAM, arguments);
  const CommandOutput output = run_command(command);
  return {output.status, output.out, ""};
}

}  // namespace karvo::test
