// The table is generated (gen_case_fold.py) as runs of code points that fold
// by the same distance, every first or every second one, and searched by
// binary search on the run's first code point.
#include "karvo-text/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "karvo-text/unicode.h"

namespace karvo_text {
namespace {

struct FoldRun {
  char32_t first;
  char32_t last;
  std::uint32_t step;
  std::int32_t delta;
};

constexpr FoldRun kFoldRuns[] = {
#include "karvo-text/case_fold_table.inc"
};

void append_utf8(char32_t scalar, std::string& out) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace

char32_t case_fold(char32_t scalar) {
  const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), scalar,
                                      [](char32_t value, const FoldRun& run) { return value < run.first; });
  if (after == std::begin(kFoldRuns)) return scalar;
  const FoldRun& run = *std::prev(after);
  if (scalar > run.last || (scalar - run.first) % run.step != 0) return scalar;
  return static_cast<char32_t>(static_cast<std::int64_t>(scalar) + run.delta);
}

std::string case_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded decoded = unicode::decode_at(text, pos);
    const char32_t folded = case_fold(decoded.scalar);
    // Unchanged characters, invalid bytes among them, are copied as they were.
    if (folded == decoded.scalar) {
      out.append(text.substr(pos, decoded.length_bytes));
    } else {
      append_utf8(folded, out);
    }
    pos += decoded.length_bytes;
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return case_fold(a) == case_fold(b); }

}  // namespace karvo_text
