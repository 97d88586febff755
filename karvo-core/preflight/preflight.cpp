// Implementation details: the six patterns are compiled once, on first use,
// and only read afterwards (karvo_text::Pattern is safe to share). Subjects
// with invalid UTF-8 are scanned instead of refused, and matches never overlap.
#include "karvo-core/preflight/preflight.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>

#include "karvo-jinja/environment.h"
#include "karvo-text/pattern.h"

namespace karvo_core::preflight {
namespace {

using karvo_text::Match;
using karvo_text::Span;

/// A fixed scanning pattern; it is part of this file, so failing to compile is a bug.
karvo_text::Pattern fixed(std::string_view source) {
  auto pattern = karvo_text::Pattern::compile(source);
  assert(pattern && "a fixed scanning pattern failed to compile");
  return std::move(*pattern);
}

struct Patterns {
  karvo_text::Pattern segment = fixed(R"((?s)\{\{.*?\}\}|\{%.*?%\})");
  karvo_text::Pattern ref = fixed(R"((?:^|[^\w.])ref\s*\(\s*['"]([^'"]+)['"]\s*\))");
  karvo_text::Pattern run = fixed(R"((?:^|[^\w.])run\.([A-Za-z_]\w*)(?:\.([A-Za-z_]\w*))?)");
  karvo_text::Pattern var = fixed(R"((?:^|[^\w.])(env_var|var)\s*\(\s*(['"])([^'"]+)['"]\s*([,)]))");
  karvo_text::Pattern call = fixed(R"((?:^|[^\w.])([A-Za-z_]\w*)\s*\()");
  karvo_text::Pattern macro = fixed(R"((?s)\{%-?\s*macro\s+([A-Za-z_]\w*)\s*\(.*?%\}(.*?)\{%-?\s*endmacro\s*-?%\})");
};

// A function-local constant rather than an owned object: the patterns are
// fixed text, compiled on first use and never changed, so sharing is safe.
const Patterns& patterns() {
  static const Patterns kPatterns;
  return kPatterns;
}

constexpr std::array<std::string_view, 10> kRunNames = {"report", "set",  "target", "profile",  "source_type",
                                                        "schedule", "date", "now", "timezone", "date_format"};

constexpr std::array<std::string_view, 45> kDateAttributes = {
    "year",         "month",        "day",          "quarter",       "week",          "week_year",
    "weekday",      "day_of_year",  "days_in_month", "prev_day",     "next_day",      "week_start",
    "week_end",     "month_start",  "month_end",    "quarter_start", "quarter_end",   "year_start",
    "year_end",     "this_week",    "prev_week",    "next_week",     "this_month",    "prev_month",
    "next_month",   "this_quarter", "prev_quarter", "next_quarter",  "this_year",     "prev_year",
    "next_year",    "start",        "end",          "date",          "unix",          "unix_ms",
    "iso",          "yyyymmdd",     "ddmmyyyy",     "yyyy",          "mm",            "dd",
    "add",          "format",       "as_period"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::uint32_t line_at(std::string_view text, size_t pos) {
  return 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

/// Runs `pattern` inside every tag of `text`; spans are turned into offsets of the whole text.
void for_each_in_tags(std::string_view text, const karvo_text::Pattern& pattern,
                      const std::function<void(std::string_view tag, size_t tag_start, const Match&)>& visit) {
  patterns().segment.for_each(text, [&](const Match& segment) {
    const Span whole = *segment.group(0);
    const std::string_view tag = whole.in(text);
    pattern.for_each(tag, [&](const Match& match) { visit(tag, whole.begin, match); });
  });
}

}  // namespace

karvo::Result<void, SyntaxError> check_syntax(std::string_view name, std::string_view text) {
  karvo_jinja::Environment environment;
  auto compiled = environment.compile(std::string(name), text);
  if (compiled) return {};
  const karvo_jinja::Error& error = compiled.error();
  SyntaxError out;
  if (error.line != 0) out.line = error.line;
  out.message = error.detail.empty() ? "syntax error" : error.detail;
  return karvo::unexpected(std::move(out));
}

std::vector<Call> calls(std::string_view text) {
  std::vector<Call> out;
  for_each_in_tags(text, patterns().var, [&](std::string_view tag, size_t tag_start, const Match& match) {
    const Span function = *match.group(1);
    out.push_back(Call{std::string(match.group(3)->in(tag)), std::string(function.in(tag)),
                       line_at(text, tag_start + function.begin), match.group(4)->in(tag) == ","});
  });
  return out;
}

std::vector<std::string> called_names(std::string_view text) {
  std::vector<std::string> out;
  for_each_in_tags(text, patterns().call, [&](std::string_view tag, size_t, const Match& match) {
    out.emplace_back(match.group(1)->in(tag));
  });
  return out;
}

std::vector<Found> refs(std::string_view text) {
  std::vector<Found> out;
  for_each_in_tags(text, patterns().ref, [&](std::string_view tag, size_t tag_start, const Match& match) {
    const Span name = *match.group(1);
    out.push_back(Found{std::string(name.in(tag)), line_at(text, tag_start + name.begin)});
  });
  return out;
}

std::vector<Found> unknown_run_refs(std::string_view text) {
  constexpr size_t kRunDotBytes = 4;  // "run."
  std::vector<Found> out;
  for_each_in_tags(text, patterns().run, [&](std::string_view tag, size_t tag_start, const Match& match) {
    const Span attribute = *match.group(1);
    const std::string_view a = attribute.in(tag);
    // The leading character the pattern consumes may be a line feed, so the
    // line is taken at `run` itself.
    const std::uint32_t line = line_at(text, tag_start + attribute.begin - kRunDotBytes);
    if (!contains(kRunNames, a)) {
      out.push_back(Found{"run." + std::string(a), line});
      return;
    }
    const auto b = match.group(2);
    if (a == "date" && b && !contains(kDateAttributes, b->in(tag))) {
      out.push_back(Found{"run.date." + std::string(b->in(tag)), line});
    }
  });
  return out;
}

std::vector<MacroDef> macro_defs(std::string_view text) {
  std::vector<MacroDef> out;
  patterns().macro.for_each(text, [&](const Match& match) {
    const Span body = *match.group(2);
    out.push_back(MacroDef{std::string(match.group(1)->in(text)), std::string(body.in(text)),
                           line_at(text, body.begin) - 1});
  });
  return out;
}

}  // namespace karvo_core::preflight
