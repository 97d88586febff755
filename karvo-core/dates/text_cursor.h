// A cursor over a text for the hand-written date and zone-rule readers: one
// character of look-ahead, and runs of ASCII digits read as numbers. It never
// reads past the end; peek() there gives '\0'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace karvo_core::dates {

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  /// The text not read yet.
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(std::size_t count) { pos_ += count < text_.size() - pos_ ? count : text_.size() - pos_; }
  /// Steps over `c` when it comes next.
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  /// Up to `max` digits as a number; none when fewer than `min` came (the
  /// digits read stay read).
  std::optional<std::uint64_t> digits(std::size_t min, std::size_t max) {
    std::uint64_t value = 0;
    std::size_t count = 0;
    while (count < max && peek() >= '0' && peek() <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[pos_++] - '0');
      ++count;
    }
    if (count < min) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace karvo_core::dates
