// Implementation details: stdio's own stream lock (flockfile) is standard
// output's lock, so lines from any thread never interleave; each line is
// flushed so it is in place before anything written to standard error.

#include "karvo-cli/output/console.h"

#include <unistd.h>

#include <cstdio>

#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

void write_stdout_line(std::string_view line) {
  ::flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

}  // namespace

Console Console::process() {
  Console console;
  console.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  console.stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  console.write_line = write_stdout_line;
  return console;
}

Clock Clock::system() {
  return Clock{[] { return std::chrono::system_clock::now(); },
               [] { return std::chrono::steady_clock::now(); }};
}

void println_stdout(std::string_view text) {
  const auto masked = karvo_core::secrets::mask(text);
  write_stdout_line(masked.view());
}

void print_stderr(std::string_view text) {
  ::flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

}  // namespace karvo::output
