// The process's console as the Printer sees it: whether standard output and
// standard error are terminals, a line writer for standard output, and the
// clocks. Built once at the entry point (Console::process, Clock::system);
// tests build their own to capture lines and fix the time.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace karvo::output {

struct Console {
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  /// Writes one finished (already masked) line and a line feed to standard
  /// output while holding its lock; a failed write is ignored.
  std::function<void(std::string_view line)> write_line;

  static Console process();
};

struct Clock {
  std::function<std::chrono::system_clock::time_point()> wall;
  std::function<std::chrono::steady_clock::time_point()> monotonic;

  static Clock system();
};

/// Masks `text`, then writes it and a line feed to standard output under its lock.
void println_stdout(std::string_view text);

/// Writes `text` as it is to standard error and flushes; failures are ignored.
void print_stderr(std::string_view text);

}  // namespace karvo::output
