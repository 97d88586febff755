// Where tests find the source tree, the build tree and the npm test oracles.
#pragma once

#include <filesystem>
#include <string>

namespace karvo::test {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
/// tests/node_modules, installed by scripts/install-deps.
std::filesystem::path node_modules();
/// Runs a shell command; returns its exit status and what it printed on stdout.
struct CommandOutput {
  int status;
  std::string out;
};
CommandOutput run_command(const std::string& command);

}  // namespace karvo::test
