/*
 * Finds the source and build trees through environment variables, with paths set at build time as
 * the fallback, and runs shell commands for the tests through popen.
 */
#include "tests/support/paths.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace karvo::test {

std::filesystem::path source_dir() {
  const char* dir = std::getenv("KARVO_SOURCE_DIR");
  return dir ? dir : KARVO_TEST_SOURCE_DIR;
}

std::filesystem::path binary_dir() {
  const char* dir = std::getenv("KARVO_BINARY_DIR");
  return dir ? dir : KARVO_TEST_BINARY_DIR;
}

std::filesystem::path node_modules() { return source_dir() / "tests" / "node_modules"; }

CommandOutput run_command(const std::string& command) {
  CommandOutput result{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // A shell ended by a signal has no exit code and gives -1, the same as a failed popen; a command
  // that exits with 3 gives 3.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace karvo::test
