/*
 * Parses a picture clause by splitting it into runs of one symbol, adding up the runs per symbol,
 * and deciding from the totals whether the clause is text, a number or malformed. Counts are added
 * with a ceiling just above `kMaxWidth`, so a huge clause costs no memory and still fails the
 * width check at the end.
 */
#include <fmt/format.h>

#include <charconv>

#include "karvo-text/unicode.h"
#include "plugins/fixed_width/layout.h"

namespace karvo_plugin_fixed_width {

namespace {

// 9(7)V99 becomes 9 times 7, V once, 9 once and 9 once; equal neighbours aren't merged, since the
// caller adds them up anyway.
struct Run {
  char symbol;
  std::uint64_t count;
};

std::string refused(std::string_view clause) {
  return fmt::format("`picture` `{}` isn't a PIC clause like X(20), 9(7)V99 or S9(5)V99", clause);
}

// The clause as runs of one symbol; a count in parentheses is read, never expanded.
std::optional<std::vector<Run>> runs_of(std::string_view text) {
  std::vector<Run> runs;
  size_t pos = 0;
  while (pos < text.size()) {
    const char symbol = text[pos++];
    if (pos >= text.size() || text[pos] != '(') {
      runs.push_back({symbol, 1});
      continue;
    }
    const size_t close = text.find(')', pos + 1);
    std::string_view count_text = text.substr(pos + 1, close == std::string_view::npos ? text.npos : close - pos - 1);
    pos = close == std::string_view::npos ? text.size() : close + 1;
    // `std::from_chars` doesn't accept a leading plus, so it is removed first.
    if (count_text.starts_with('+')) count_text.remove_prefix(1);
    std::uint64_t count = 0;
    const auto parsed = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    // The end pointer must reach the end of the text, or `2a` would pass as 2. A count beyond 64
    // bits is caught by the error code.
    if (count_text.empty() || parsed.ec != std::errc() || parsed.ptr != count_text.data() + count_text.size() ||
        count == 0) {
      return std::nullopt;
    }
    runs.push_back({symbol, count});
  }
  return runs;
}

// Sums counts without overflow; anything past kMaxWidth stays above it.
std::uint64_t add_capped(std::uint64_t total, std::uint64_t count) {
  // The count is tested alone first because a count near the 64-bit maximum could wrap the sum
  // back to a small number.
  return count > kMaxWidth || total + count > kMaxWidth ? kMaxWidth + 1 : total + count;
}

}  // namespace

karvo::Result<Picture> picture(std::string_view clause) {
  std::string text(karvo_text::unicode::trim(clause));
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Picture parsed;
  const bool is_signed = !text.empty() && text.front() == 'S';
  // S is recognised only at the front; one further on reaches the unknown-symbol branch and is
  // refused.
  if (is_signed) text.erase(0, 1);
  auto runs = runs_of(text);
  if (!runs || runs->empty()) return karvo::fail(refused(clause));
  std::uint64_t nines = 0, markers = 0, xs = 0;
  for (const Run& run : *runs) {
    if (run.symbol == 'X') {
      xs = add_capped(xs, run.count);
    } else if (run.symbol == '9') {
      nines = add_capped(nines, run.count);
      // Only nines after the marker are decimals: 9(5)V99 has 7 nines in all, 2 of them decimals.
      if (markers > 0) parsed.decimals = add_capped(parsed.decimals, run.count);
    } else if (run.symbol == 'V' || run.symbol == '.') {
      // Adding the run's count makes V(2) two markers, which is refused just like VV.
      markers = add_capped(markers, run.count);
      parsed.decimal_point = run.symbol == '.' ? DecimalPoint::Point : DecimalPoint::Implied;
    } else {
      return karvo::fail(refused(clause));
    }
  }
  if (xs > 0 && nines == 0 && markers == 0 && !is_signed) {
    parsed.width = xs;
  } else if (xs == 0 && nines > 0 && markers <= 1) {
    parsed.kind = Kind::Number;
    // A printed point takes a character of the field; V takes none.
    parsed.width = add_capped(nines, parsed.decimal_point == DecimalPoint::Point && markers == 1 ? 1 : 0);
    parsed.sign = is_signed ? SignMode::Overpunch : SignMode::None;
  } else {
    return karvo::fail(refused(clause));
  }
  // Comes after the shape check, so a clause that is both malformed and too wide is reported as
  // malformed.
  if (parsed.width > kMaxWidth) {
    return karvo::fail(fmt::format("`picture` `{}` is wider than the limit of {} characters", clause, kMaxWidth));
  }
  return parsed;
}

}  // namespace karvo_plugin_fixed_width
