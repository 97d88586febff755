// Implementation details: the timing keys of one entry are checked together so
// that every finding is listed, in a fixed order: which rule is present, the
// rule itself, then the `every`-only settings `starting` and `at`.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "karvo-core/dates/convert.h"
#include "karvo-core/schedule/schedule.h"

namespace karvo_core::schedule {
namespace {

constexpr std::array<std::string_view, 3> kRules = {"cron", "every", "rrule"};
constexpr std::array<std::string_view, 3> kEveryUnits = {"days", "weeks", "months"};
constexpr size_t kTimeBytes = 5;
constexpr unsigned kMaxHour = 23, kMaxMinute = 59;

const yaml::Value* find_untagged(const yaml::Mapping& timing, std::string_view key) {
  const yaml::Value* value = yaml::find(timing, key);
  return value == nullptr ? nullptr : &value->untagged();
}

// Counts keys, not good values: a `cron` of the wrong type is still present here and gets its own
// finding later. With `cron` and `rrule` both set, the message ends in "found `cron` and `rrule`".
void check_rule_count(const yaml::Mapping& timing, std::vector<std::string>& findings) {
  std::vector<std::string> present;
  for (std::string_view rule : kRules) {
    if (yaml::find(timing, rule) != nullptr) present.push_back(fmt::format("`{}`", rule));
  }
  if (present.empty()) {
    findings.emplace_back("a schedule needs exactly one of `cron`, `every` or `rrule`");
  } else if (present.size() > 1) {
    findings.push_back(fmt::format("a schedule needs exactly one of `cron`, `every` or `rrule`, found {}",
                                   fmt::join(present, " and ")));
  }
}

// Returns the first problem, or nullopt when there is none. The order matters: front() needs the
// size test before it, and the count message needs a known unit name. `{days: 5}` passes, `{days:
// 0}` fails at the count.
std::optional<std::string> check_every(const yaml::Value& every) {
  const yaml::Mapping* units = every.as_mapping();
  if (units == nullptr) return "`every` must be a map with one unit, e.g. `{days: 5}`";
  if (units->size() != 1) return "`every` must have exactly one unit: `days`, `weeks` or `months`";
  const yaml::Entry& entry = units->front();
  const std::string* unit = entry.key.untagged().as_string();
  const bool known = unit != nullptr && std::find(kEveryUnits.begin(), kEveryUnits.end(), *unit) != kEveryUnits.end();
  if (!known) {
    // A key that isn't a string has no text to show, so the message carries an empty unit.
    return fmt::format("unknown `every` unit `{}`: use `days`, `weeks` or `months`", unit == nullptr ? "" : *unit);
  }
  const yaml::Number* count = entry.value.untagged().as_number();
  if (count == nullptr || !count->is_integer || count->integer <= 0) {
    return fmt::format("`every.{}` must be a positive whole number", *unit);
  }
  return std::nullopt;
}

/// "%H:%M" read the forgiving way, whole text consumed.
bool reads_as_time(std::string_view text) {
  size_t pos = 0;
  // Reads one or two digits and moves pos past them; no digit gives nullopt. The cap of two digits
  // keeps value at 99 or below, so it can't overflow.
  const auto number = [&]() -> std::optional<unsigned> {
    unsigned value = 0;
    size_t count = 0;
    while (count < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
      ++count;
    }
    return count == 0 ? std::nullopt : std::optional<unsigned>(value);
  };
  const auto hour = number();
  // The bounds test must come before text[pos++], which also steps over the colon. For `07:00` the
  // hour is 7 and pos goes from 2 to 3; the minute 0 then ends at pos 5, the size of the text.
  if (!hour || pos >= text.size() || text[pos++] != ':') return false;
  const auto minute = number();
  return minute && pos == text.size() && *hour <= kMaxHour && *minute <= kMaxMinute;
}

}  // namespace

// Collects findings rather than stopping at the first; an empty result means the block is valid.
// EntryReader passes in just the timing keys, which check_keys() has sorted out beforehand.
std::vector<std::string> validate_block(const yaml::Mapping& timing) {
  std::vector<std::string> findings;
  check_rule_count(timing, findings);
  if (const yaml::Value* cron = find_untagged(timing, "cron")) {
    const std::string* text = cron->as_string();
    if (text == nullptr) {
      findings.emplace_back("`cron` must be a string");
    } else if (auto problem = validate_cron(*text)) {
      findings.push_back(std::move(*problem));
    }
  }
  if (const yaml::Value* rrule = find_untagged(timing, "rrule")) {
    const std::string* text = rrule->as_string();
    if (text == nullptr) {
      findings.emplace_back("`rrule` must be a string");
    } else if (auto problem = validate_rrule(*text)) {
      findings.push_back(std::move(*problem));
    }
  }
  const yaml::Value* every = find_untagged(timing, "every");
  if (every != nullptr) {
    if (auto problem = check_every(*every)) findings.push_back(std::move(*problem));
  }
  const yaml::Value* starting = find_untagged(timing, "starting");
  const yaml::Value* at = find_untagged(timing, "at");
  // These findings add to the form checks below: a `cron` entry with `at: "7:00"` gets two, one
  // for the missing `every` and one for the form.
  if (every == nullptr) {
    if (starting != nullptr) findings.emplace_back("`starting` only applies to an `every` schedule");
    if (at != nullptr) findings.emplace_back("`at` only applies to an `every` schedule");
  }
  if (starting != nullptr) {
    const std::string* text = starting->as_string();
    if (text == nullptr || !dates::parse_run_date(*text)) {
      findings.emplace_back("`starting` must be a date in YYYY-MM-DD form");
    }
  }
  if (at != nullptr) {
    const std::string* text = at->as_string();
    // reads_as_time() alone would take `7:00`; the length of five forces two digits on both sides
    // of the colon.
    if (text == nullptr || text->size() != kTimeBytes || !reads_as_time(*text)) {
      findings.emplace_back("`at` must be a 24-hour time in HH:MM form");
    }
  }
  return findings;
}

}  // namespace karvo_core::schedule
