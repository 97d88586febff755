// PCRE2 regular expressions in UTF mode with Unicode properties, so `\w` and
// `\s` match letters and spaces of every script. A Pattern is compiled once
// and only read afterwards, so threads may share one; every search makes its
// own match data. Subjects holding invalid UTF-8 are searched, never refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

// PCRE2's compiled code for 8-bit subjects; pcre2.h stays out of this header.
struct pcre2_real_code_8;

namespace karvo_text {

/// Byte offsets of one capture group inside the subject.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view in(std::string_view subject) const { return subject.substr(begin, end - begin); }
};

/// One match: group 0 is the whole match; a group that took no part is none.
class Match {
 public:
  explicit Match(std::vector<std::optional<Span>> groups) : groups_(std::move(groups)) {}
  std::optional<Span> group(std::uint32_t index) const {
    return index < groups_.size() ? groups_[index] : std::nullopt;
  }

 private:
  std::vector<std::optional<Span>> groups_;
};

class Pattern {
 public:
  /// Fails with PCRE2's reason and the byte offset it points at.
  static karvo::Result<Pattern, std::string> compile(std::string_view source);

  /// The first match starting at or after byte `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  /// Whether the pattern matches somewhere in `subject`.
  bool is_found_in(std::string_view subject) const { return search(subject).has_value(); }
  /// Calls `visit` for every match in `subject`, left to right, without overlap.
  void for_each(std::string_view subject, const std::function<void(const Match&)>& visit) const;

 private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8* code) const;
  };
  explicit Pattern(pcre2_real_code_8* code) : code_(code) {}

  std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
};

}  // namespace karvo_text
