// Implementation details: the file is opened with O_APPEND so every entry
// lands at the end even if something else appended meanwhile; counts come
// from the bytes actually handed to write(2).

#include "karvo-cli/output/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <system_error>

#include "karvo-cli/output/text.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

constexpr mode_t kFileMode = 0666;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

UniqueFd open_append(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
}

// A file that is missing or cannot be read counts as 0 lines, and a read error midway keeps the
// count so far.
std::uint64_t count_line_feeds(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return 0;
  std::array<char, kReadChunkBytes> buffer;
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    count += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
  }
  return count;
}

// write(2) may take only part of the bytes, so the rest is offered again. On an error other than
// an interruption the remainder is dropped.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

std::filesystem::path generation(const std::filesystem::path& path, int number) {
  return fmt::format("{}.{}", path.native(), number);
}

}  // namespace

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

std::uint64_t log_max_lines(const std::optional<std::string>& value) {
  if (!value) return kDefaultLogMaxLines;
  std::string_view digits = *value;
  // from_chars does not accept a leading plus, so one is removed here; a second one, as in "++5",
  // fails the digit check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultLogMaxLines;
  }
  std::uint64_t limit = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
  // Digits alone can still be out of range: "99999999999999999999" exceeds 64 bits and gives the
  // default.
  if (error != std::errc() || end != digits.data() + digits.size() || limit == 0) {
    return kDefaultLogMaxLines;
  }
  return limit;
}

std::string log_entry(std::chrono::system_clock::time_point when, LogLevel level,
                      std::string_view label, std::string_view message) {
  const std::string binding = label.empty() ? std::string() : fmt::format(" [{}]", label);
  // The label brings its own leading space, so an entry without one has no gap: "INFO" is padded
  // to five, then one space and the message.
  return fmt::format("{} {:<5}{} {}\n", utc_timestamp(when), level_text(level), binding, message);
}

std::optional<LogFile> LogFile::open(const std::filesystem::path& root, std::uint64_t max_lines) {
  std::filesystem::path path = root / "logs" / "karvo.log";
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::nullopt;
  // Counted before the file is opened for appending, which creates it when missing.
  const std::uint64_t lines = count_line_feeds(path);
  UniqueFd fd = open_append(path);
  if (!fd.is_open()) return std::nullopt;
  // A limit of 0 would make even an empty file count as full and rotate at each opening, so it is
  // raised to 1.
  LogFile file(std::move(path), std::move(fd), lines, std::max<std::uint64_t>(max_lines, 1));
  if (file.lines_ >= file.max_lines_) file.rotate();
  return file;
}

void LogFile::append(std::chrono::system_clock::time_point when, LogLevel level,
                     std::string_view label, std::string_view message) {
  const std::string entry = log_entry(when, level, label, message);
  // Masking runs over the finished entry, so a secret in the label is covered as well as one in
  // the message.
  const auto masked = karvo_core::secrets::mask(entry);
  const std::string_view text = masked.view();
  write_all(fd_.get(), text);
  // An entry can hold several lines: "SQL x:\n    a\n    b" adds 3, its final line feed included.
  lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // Checked after the write, so an entry is never split between files; the file may end up longer
  // than the limit.
  if (lines_ >= max_lines_) rotate();
}

void LogFile::rotate() {
  std::error_code ignored;
  std::filesystem::remove(generation(path_, kLogGenerations), ignored);
  // Runs from the highest number down: `.4` moves to `.5`, then `.3` to `.4`, until `.1` is free.
  // Going upwards, `.1` would overwrite `.2` before that had moved. Generations that do not exist
  // yet just fail to rename, which is ignored.
  for (int number = kLogGenerations - 1; number >= 1; --number) {
    std::filesystem::rename(generation(path_, number), generation(path_, number + 1), ignored);
  }
  std::filesystem::rename(path_, generation(path_, 1), ignored);
  // Must follow the rename, so that O_CREAT makes a new file at the path; the old descriptor still
  // refers to the moved one.
  UniqueFd fresh = open_append(path_);
  // Without a fresh file the entries keep landing in the old handle (now `.1`);
  // restarting the count keeps us from rotating again on every entry.
  lines_ = 0;
  if (fresh.is_open()) fd_ = std::move(fresh);
}

}  // namespace karvo::output
