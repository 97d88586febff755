// The state behind every Printer handle, private to karvo-cli/output: the
// printing operations and the run reporting share it. Every member function
// expects `mutex` to be held by its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "karvo-cli/output/console.h"
#include "karvo-cli/output/levels.h"
#include "karvo-cli/output/log_file.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/output/progress_bar.h"

namespace karvo::output {

struct Printer::Inner {
  Inner(PrinterSettings settings, Console console_p, Clock clock_p, bool color_p)
      : level(settings.level),
        json(settings.json),
        color(color_p),
        bar_ticks(settings.bar_ticks),
        log_max_lines(std::move(settings.log_max_lines)),
        console(std::move(console_p)),
        clock(std::move(clock_p)),
        start(clock.monotonic()) {}

  std::mutex mutex;
  const Verbosity level;
  const bool json;
  const bool color;
  const bool bar_ticks;
  const std::optional<std::string> log_max_lines;
  const Console console;
  const Clock clock;

  std::optional<LogFile> log;
  std::chrono::steady_clock::time_point start;
  /// Shared: the Set dialogue keeps drawing through it after releasing the lock.
  std::shared_ptr<ProgressBar> bar;
  /// The current Binding's label; empty outside a Binding.
  std::string label;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;

  /// One log file entry when a log file is open.
  void file_log(LogLevel level, std::string_view message);
  /// Masks a finished console line and writes it, through the bar's suspension while one is shown.
  void emit(std::string_view text);
  /// Writes a finished line to standard output, around the bar when one is shown.
  void write_out(std::string_view line);
  /// Finishes and drops the progress bar, if any.
  void drop_bar();
  /// The verb-and-message text line.
  void print(Tone tone, std::string_view verb, std::string_view message);
  /// Masks the event's texts, appends "ts" and writes it compactly.
  void json_line(nlohmann::ordered_json event);
  /// Behind Printer::line (info) and Printer::detail (not info).
  void info_line(Tone tone, std::string_view verb, std::string_view message, bool info);
};

/// Compact JSON; bytes that aren't UTF-8 become U+FFFD instead of failing.
std::string dump_compact(const nlohmann::ordered_json& value);
/// dump_compact of the value with its secrets masked value by value, for a
/// document shown inside a text line: the line's own masking can't see a
/// secret that JSON writes escaped.
std::string dump_masked(const nlohmann::ordered_json& value);

}  // namespace karvo::output
