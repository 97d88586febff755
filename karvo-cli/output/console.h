// The process's console as the Printer sees it: whether the standard streams
// are terminals, a line writer for standard output, a raw writer and width
// for standard error (progress bar, prompts), a line reader for standard
// input, and the clocks. Built once at the entry point (Console::process,
// Clock::system); tests build their own to capture lines and fix the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo::output {

/// One line of standard input without its line end; none at end of input.
using LineRead = karvo::Result<std::optional<std::string>>;

struct Console {
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  /// Writes one finished (already masked) line and a line feed to standard
  /// output while holding its lock; a failed write is ignored.
  std::function<void(std::string_view line)> write_line;
  /// Writes text as it is to standard error and flushes; may be empty (nothing is written).
  std::function<void(std::string_view text)> write_err;
  /// Reads one line of standard input; may be empty (reads as end of input).
  std::function<LineRead()> read_line;
  /// The terminal's width in columns; may be empty (80 columns).
  std::function<std::size_t()> columns;

  static Console process();
};

struct Clock {
  std::function<std::chrono::system_clock::time_point()> wall;
  std::function<std::chrono::steady_clock::time_point()> monotonic;

  static Clock system();
};

/// Masks `text`, then writes it and a line feed to standard output under its lock.
void println_stdout(std::string_view text);

/// Writes `text` as it is to standard output and flushes; failures are ignored.
void print_stdout(std::string_view text);

/// Writes `text` as it is to standard error and flushes; failures are ignored.
void print_stderr(std::string_view text);

/// One line of standard input without its line end ("\n" or "\r\n"); none at end of input.
LineRead read_stdin_line();

}  // namespace karvo::output
