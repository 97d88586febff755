// Implementation details: the line is drawn as a carriage return, the line and
// an erase-to-end-of-line sequence, so a shorter line never leaves old text
// behind. The wide message is cut to what is left of the terminal's width,
// counted in Unicode scalar values.

#include "karvo-cli/output/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "karvo-cli/output/text.h"
#include "karvo-text/unicode.h"

namespace karvo::output {
namespace {

constexpr std::string_view kFilled = "\u2588";
constexpr std::string_view kEdge = "\u2589";
constexpr std::string_view kEmpty = "\u2591";
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::array<std::string_view, 10> kSpinner = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                                       "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

std::string green(std::string_view piece, bool color) {
  return color ? fmt::format("\x1b[32m{}\x1b[0m", piece) : std::string(piece);
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// The first `limit` scalar values of `text`.
std::string_view cut(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < text.size() && taken < limit; ++taken) {
    pos += karvo_text::unicode::decode_at(text, pos).length_bytes;
  }
  return text.substr(0, pos);
}

}  // namespace

std::string bar_cells(std::uint64_t position, std::uint64_t length, std::size_t cells, bool color) {
  const std::uint64_t done = length == 0 ? cells : std::min<std::uint64_t>(position, length) * cells / length;
  const auto filled = static_cast<std::size_t>(done);
  const bool edge = filled < cells && position > 0;
  const std::size_t empty = cells - filled - (edge ? 1 : 0);
  std::string front = repeated(kFilled, filled);
  if (edge) front += kEdge;
  return green(front, color) + dim(repeated(kEmpty, empty), color);
}

ProgressBar::ProgressBar(std::uint64_t length, BarTerminal terminal, bool color, bool ticking)
    : length_(length), terminal_(std::move(terminal)), color_(color) {
  draw();
  if (!ticking) return;
  ticker_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested() && !finished_) {
      if (wake_.wait_for(lock, stop, kBarTick, [] { return false; })) break;
      if (stop.stop_requested() || finished_) break;
      ++frame_;
      draw();
    }
  });
}

// The ticker is the last member, so it is stopped and joined first.
ProgressBar::~ProgressBar() = default;

void ProgressBar::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  draw();
}

void ProgressBar::advance() {
  std::lock_guard lock(mutex_);
  ++position_;
  draw();
}

void ProgressBar::suspend(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  clear();
  write();
  draw();
}

void ProgressBar::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    clear();
    finished_ = true;
  }
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
}

void ProgressBar::tick() {
  std::lock_guard lock(mutex_);
  ++frame_;
  draw();
}

std::string ProgressBar::line() const {
  std::lock_guard lock(mutex_);
  return render();
}

void ProgressBar::draw() {
  if (finished_) return;
  terminal_.write(fmt::format("{}{}", kEraseLine, render()));
}

void ProgressBar::clear() {
  if (finished_) return;
  terminal_.write(kEraseLine);
}

std::string ProgressBar::render() const {
  const std::string counts = fmt::format("{}/{}", position_, length_);
  // Spinner, blank, brackets around the cells, blank, counts, blank.
  const std::size_t used = 1 + 1 + 2 + kBarCells + 1 + counts.size() + 1;
  const std::size_t columns = terminal_.columns();
  const std::size_t room = columns > used ? columns - used : 0;
  return fmt::format("{} [{}] {} {}", green(kSpinner[frame_ % kSpinner.size()], color_),
                     bar_cells(position_, length_, kBarCells, color_), counts, cut(message_, room));
}

}  // namespace karvo::output
