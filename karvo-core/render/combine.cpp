// Joining macro files into one template, remembering where each file went so
// errors can be mapped back to the file the user wrote.
#include <algorithm>

#include "karvo-base/read_file.h"
#include "karvo-core/render/functions.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::render {

namespace {

// Compares ASCII ranges directly, so the locale plays no part and a byte of a multi-byte UTF-8
// character ends a name.
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// Names of `{% macro name` and `{%- macro name` openings, in text order.
std::vector<std::string> macro_names(std::string_view text) {
  std::vector<std::string> names;
  // The search resumes one character after the last `{%`, so a `continue` below skips only that
  // opening.
  for (std::size_t at = text.find("{%"); at != std::string_view::npos;
       at = text.find("{%", at + 1)) {
    std::size_t i = at + 2;
    if (i < text.size() && text[i] == '-') ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    // `i` is at most `text.size()`, where `substr` gives an empty view instead of throwing.
    if (text.substr(i, 5) != "macro") continue;
    i += 5;
    std::size_t gap = i;
    while (i < text.size() && is_space(text[i])) ++i;
    // Requires a space after the keyword and a name that doesn't start with a digit: `macros x`
    // and `macro 1x` are both passed over.
    if (i == gap || i >= text.size() || !(is_word(text[i]) && !(text[i] >= '0' && text[i] <= '9')))
      continue;
    std::size_t start = i;
    while (i < text.size() && is_word(text[i])) ++i;
    names.emplace_back(text.substr(start, i - start));
  }
  return names;
}

std::uint32_t count_newlines(std::string_view text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The first file that can't be read ends the whole call with an error carrying its shown path; no
// partial result is returned.
karvo::Result<Combined, RenderError> combine(const std::vector<MacroFile>& files) {
  Combined combined;
  for (const auto& file : files) {
    auto text = detail::read_text(file.read_path);
    if (!text) {
      return karvo::unexpected(
          RenderError{file.shown_path, std::nullopt, "can't read macro file: " + text.error()});
    }
    // The 1-based line where this file begins. It holds because the text so far ends in a newline:
    // after `a\nb\n` the next file starts at 3.
    const std::uint32_t start = count_newlines(combined.text) + 1;
    for (auto& name : macro_names(*text)) combined.names.push_back(std::move(name));
    const std::size_t before = combined.text.size();
    combined.text += *text;
    // Keeps the next file from starting on this one's last line. The empty test must come first,
    // as `back()` needs a character.
    if (combined.text.empty() || combined.text.back() != '\n') combined.text += '\n';
    // Counted after the newline is added, so an unterminated last line is included.
    const std::uint32_t count = count_newlines(std::string_view(combined.text).substr(before));
    combined.segments.push_back(MacroSegment{file.shown_path, start, count});
  }
  return combined;
}

namespace detail {

karvo::Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = karvo::read_file(path);
  if (text && !karvo_text::is_valid_utf8(*text)) return karvo::fail("the file is not valid UTF-8");
  return text;
}

}  // namespace detail

}  // namespace karvo_core::render
