// Implementation details: stdio's own stream lock (flockfile) is standard
// output's lock, so lines from any thread never interleave; each line is
// flushed so it is in place before anything written to standard error.

#include "karvo-cli/output/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

constexpr std::size_t kDefaultColumns = 80;

// The text and its line feed are two stdio calls, so the lock spans both; without it another
// thread's output could land between them.
void write_stdout_line(std::string_view line) {
  ::flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

std::size_t stderr_columns() {
  winsize size{};
  // The call fails when standard error is not a terminal, and some terminals report a width of 0;
  // both fall back to 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

}  // namespace

Console Console::process() {
  Console console;
  console.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  console.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  console.stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  console.write_line = write_stdout_line;
  console.write_err = print_stderr;
  console.read_line = read_stdin_line;
  console.columns = stderr_columns;
  return console;
}

Clock Clock::system() {
  // Wall time can jump when the system clock is set; the steady clock never goes back, which suits
  // measuring durations.
  return Clock{[] { return std::chrono::system_clock::now(); },
               [] { return std::chrono::steady_clock::now(); }};
}

void println_stdout(std::string_view text) {
  const auto masked = karvo_core::secrets::mask(text);
  write_stdout_line(masked.view());
}

void print_stdout(std::string_view text) {
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

LineRead read_stdin_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  // getline returns -1 both at end of input and on failure, so a stale errno must not pass for a
  // read error.
  errno = 0;
  const ssize_t read = ::getline(&buffer, &capacity, stdin);
  // Taken over after the call because getline allocates the buffer, and may do so even when it
  // fails; every return below then frees it.
  const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  if (read < 0) {
    if (std::ferror(stdin) != 0 && errno != 0) return karvo::fail(std::strerror(errno));
    return std::optional<std::string>();
  }
  std::string line(buffer, static_cast<std::size_t>(read));
  // The line feed goes first, so "yes\r\n" becomes "yes". A last line without a line end is kept
  // whole, and an empty line gives an empty string, not the end-of-input value.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

void print_stderr(std::string_view text) {
  ::flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

}  // namespace karvo::output
