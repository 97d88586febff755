// The rotating log file `<project root>/logs/karvo.log`: one masked entry per
// reported message, rotated by line count with five older generations kept.
// Every failure is silent (a run never stops for its log); the owner, the
// Printer, serialises all calls under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/unique_fd.h"

namespace karvo::output {

enum class LogLevel : std::uint8_t { Info, Debug, Warn, Error };

/// "INFO", "DEBUG", "WARN", "ERROR".
std::string_view level_text(LogLevel level);

inline constexpr std::uint64_t kDefaultLogMaxLines = 10000;
inline constexpr int kLogGenerations = 5;

/// The rotation limit from KARVO_LOG_MAX_LINES (none when unset): digits with
/// an optional leading "+"; anything else, and 0, give the default.
std::uint64_t log_max_lines(const std::optional<std::string>& value);

/// One entry before masking: time stamp, level padded to five, " [label]"
/// unless the label is empty, the message, and a final line feed.
std::string log_entry(std::chrono::system_clock::time_point when, LogLevel level,
                      std::string_view label, std::string_view message);

class LogFile {
 public:
  /// Creates `<root>/logs/` and opens `karvo.log` for appending; none when
  /// either fails. A file already at the limit is rotated at once.
  static std::optional<LogFile> open(const std::filesystem::path& root, std::uint64_t max_lines);

  /// Masks and appends one entry, then rotates when the count reached the limit.
  void append(std::chrono::system_clock::time_point when, LogLevel level, std::string_view label,
              std::string_view message);

  /// Shifts `.1`..`.4` up by one (dropping `.5`), moves the current file to
  /// `.1` and starts an empty one.
  void rotate();

  const std::filesystem::path& path() const { return path_; }
  /// Line feeds in the current file, counting those it held when opened.
  std::uint64_t lines() const { return lines_; }

 private:
  LogFile(std::filesystem::path path, UniqueFd fd, std::uint64_t lines, std::uint64_t max_lines)
      : path_(std::move(path)), fd_(std::move(fd)), lines_(lines), max_lines_(max_lines) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  std::uint64_t lines_;
  std::uint64_t max_lines_;
};

}  // namespace karvo::output
