// The run's progress bar on standard error: one line that a tick thread
// redraws every 100 ms, advanced as Bindings end, and cleared around every
// line printed meanwhile (suspend). It draws only; deciding whether a bar is
// wanted at all (terminal, text mode, level) is the Printer's job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace karvo::output {

/// Where the bar draws: a raw writer for standard error and its width in columns.
struct BarTerminal {
  std::function<void(std::string_view text)> write;
  std::function<std::size_t()> columns;
};

inline constexpr std::size_t kBarCells = 28;
inline constexpr std::chrono::milliseconds kBarTick{100};

class ProgressBar {
 public:
  /// Draws the bar at once; `ticking` starts the spinner's thread (tests pass false).
  ProgressBar(std::uint64_t length, BarTerminal terminal, bool color, bool ticking);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_message(std::string message);
  /// One more Binding ended.
  void advance();
  /// Clears the bar, runs `write` under the bar's lock, then draws it again.
  void suspend(const std::function<void()>& write);
  /// Stops the spinner and clears the line for good; later calls draw nothing.
  void finish();
  /// Moves the spinner on by one frame and redraws; the tick thread's step.
  void tick();

  /// The bar's line as drawn now, without the carriage return and erase sequence.
  std::string line() const;

 private:
  void draw();
  void clear();
  std::string render() const;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  const std::uint64_t length_;
  const BarTerminal terminal_;
  const bool color_;
  std::uint64_t position_ = 0;
  std::size_t frame_ = 0;
  std::string message_;
  bool finished_ = false;
  // Last member: the thread stops before the state it reads goes away.
  std::jthread ticker_;
};

/// The cells of a bar `position` of `length` done: filled, a moving edge, empty.
std::string bar_cells(std::uint64_t position, std::uint64_t length, std::size_t cells, bool color);

}  // namespace karvo::output
