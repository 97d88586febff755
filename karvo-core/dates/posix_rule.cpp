/*
 * Reads a POSIX TZ string into a standard offset and, if present, a daylight saving offset with
 * two yearly transitions, then answers offset questions from them. Parsing moves one cursor from
 * left to right, and each reader consumes its own part, so the order of the calls is the grammar.
 * Lookups by instant place the transitions of nearby years on the UTC line and take the latest one
 * that has passed. Lookups by local time try both offsets and ask the instant lookup which of them
 * hold.
 */
#include "karvo-core/dates/posix_rule.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "karvo-core/dates/text_cursor.h"

namespace karvo_core::dates {

namespace {

std::optional<std::string> read_abbrev(TextCursor& in) {
  // The quoted form allows digits and signs in a name, as in "<-03>"; the unquoted form below
  // stops at the first character that isn't a letter.
  if (in.take('<')) {
    const std::string_view rest = in.rest();
    auto close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(rest.substr(0, close));
    in.advance(close + 1);
    return name;
  }
  const std::string_view rest = in.rest();
  std::size_t length = 0;
  while (length < rest.size() && std::isalpha(static_cast<unsigned char>(rest[length]))) ++length;
  in.advance(length);
  if (length < 3) return std::nullopt;
  return std::string(rest.substr(0, length));
}

std::optional<long> read_number(TextCursor& in, std::size_t max_digits) {
  auto value = in.digits(1, max_digits);
  if (!value) return std::nullopt;
  return static_cast<long>(*value);
}

// [+-]hh[:mm[:ss]]
std::optional<std::chrono::seconds> read_duration(TextCursor& in) {
  long sign = 1;
  if (in.take('-')) {
    sign = -1;
  } else {
    in.take('+');
  }
  auto hours = read_number(in, 3);
  if (!hours) return std::nullopt;
  long total = *hours * 3600;
  // Minutes and then seconds, each optional: "10:30" gives 10 * 3600 + 30 * 60 = 37800. A colon
  // with no number after it is refused.
  for (long unit : {60L, 1L}) {
    if (!in.take(':')) break;
    auto part = read_number(in, 2);
    if (!part) return std::nullopt;
    total += *part * unit;
  }
  // The sign covers the whole duration, so "-10:30" is -37800 seconds and not -10 hours plus 30
  // minutes.
  return std::chrono::seconds{sign * total};
}

std::optional<PosixTransition> read_transition(TextCursor& in) {
  PosixTransition out;
  if (in.take('M')) {
    auto month = read_number(in, 2);
    if (!month || !in.take('.')) return std::nullopt;
    auto week = read_number(in, 1);
    if (!week || !in.take('.')) return std::nullopt;
    auto weekday = read_number(in, 1);
    // Week 5 stands for the last such weekday of the month, and weekday 0 is Sunday.
    if (!weekday || *month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6) return std::nullopt;
    out.month = static_cast<unsigned>(*month);
    out.week = static_cast<unsigned>(*week);
    out.weekday = static_cast<unsigned>(*weekday);
  } else {
    out.form = in.take('J') ? PosixTransition::Form::Julian1 : PosixTransition::Form::Julian0;
    auto day = read_number(in, 3);
    if (!day || *day > 365) return std::nullopt;
    if (out.form == PosixTransition::Form::Julian1 && *day < 1) return std::nullopt;
    out.day = static_cast<int>(*day);
  }
  // Without a "/time" part the default of 02:00 in PosixTransition stays.
  if (in.take('/')) {
    auto time = read_duration(in);
    if (!time) return std::nullopt;
    out.time = *time;
  }
  return out;
}

}  // namespace

date::local_seconds PosixTransition::local_in(int year) const {
  using date::days;
  date::local_days day;
  switch (form) {
    case Form::Julian1: {
      // Day 60 is always 1 March: 29 February is never counted.
      day = date::local_days{date::year{year} / 1 / 1} + days{this->day - 1};
      // In a leap year 1 January plus 59 days is 29 February, so day 60 and later move on by one:
      // J300 in 2048 is 27 October.
      if (date::year{year}.is_leap() && this->day >= 60) day += days{1};
      break;
    }
    case Form::Julian0:
      day = date::local_days{date::year{year} / 1 / 1} + days{this->day};
      break;
    case Form::MonthWeekDay: {
      auto wd = date::weekday{weekday};
      // A month may have only four of a weekday, so the last one is looked up from the end of the
      // month.
      if (week == 5) {
        day = date::local_days{date::year{year} / date::month{month} / date::weekday_last{wd}};
      } else {
        day = date::local_days{date::year{year} / date::month{month} / date::weekday_indexed{wd, week}};
      }
      break;
    }
  }
  // Adding the time can change the date: -2 hours on 27 March gives 22:00 on 26 March.
  return day + time;
}

// The neighbouring years matter because daylight saving time can run across New Year: on 1 January
// in the south the deciding transition is last October's.
bool PosixRule::is_dst_at(date::sys_seconds instant) const {
  int year = static_cast<int>(date::year_month_day{date::floor<date::days>(instant)}.year());
  // Transitions of the neighbouring years, ordered; the last one at or before the instant decides.
  std::array<std::pair<date::sys_seconds, bool>, 6> marks{};
  std::size_t n = 0;
  // date::year holds a short, so stay inside its range at the far end.
  for (int y = year - 1; y <= std::min(year + 1, 32767); ++y) {
    // Each transition is written in the local time that holds just before it, so the start is
    // converted with the standard offset and the end with the daylight one.
    auto start = start_.local_in(y) - std_offset_;
    auto end = end_.local_in(y) - dst_offset_;
    marks[n++] = {date::sys_seconds{start.time_since_epoch()}, true};
    marks[n++] = {date::sys_seconds{end.time_since_epoch()}, false};
  }
  // Pairs sort by instant and then with false before true, so when an end and a start coincide,
  // the start wins.
  std::sort(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(n));
  bool dst = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [at, after] = marks[i];
    if (at > instant) break;
    dst = after;
  }
  return dst;
}

ZoneInfo PosixRule::info(date::sys_seconds instant) const {
  if (has_dst_ && is_dst_at(instant)) return {dst_offset_, dst_abbrev_};
  return {std_offset_, std_abbrev_};
}

LocalResolution PosixRule::resolve(date::local_seconds local) const {
  LocalResolution out;
  if (!has_dst_) {
    out.first_offset = std_offset_;
    return out;
  }
  // An offset fits when the instant it leads to really has that offset.
  auto fits = [&](std::chrono::seconds offset) {
    return info(date::sys_seconds{local.time_since_epoch() - offset}).offset == offset;
  };
  auto high = std::max(std_offset_, dst_offset_);
  auto low = std::min(std_offset_, dst_offset_);
  bool high_fits = fits(high);
  bool low_fits = fits(low);
  if (high_fits && low_fits) {
    out.result = LocalResolution::Result::Fold;
    out.first_offset = high;  // the larger offset names the earlier instant
    out.second_offset = low;
    return out;
  }
  if (high_fits || low_fits) {
    out.first_offset = high_fits ? high : low;
    return out;
  }
  // With neither offset fitting, the clock skipped this local time. Subtracting the larger offset
  // gives the earlier instant: for 02:30 skipped between +10 and +11 that is 15:30 UTC, before the
  // change at 16:00 UTC, so the offset found is +10.
  out.result = LocalResolution::Result::Gap;
  out.before_offset = info(date::sys_seconds{local.time_since_epoch() - high}).offset;
  return out;
}

std::optional<PosixRule> parse_posix_rule(std::string_view text) {
  TextCursor in(text);
  PosixRule rule;
  auto std_abbrev = read_abbrev(in);
  if (!std_abbrev) return std::nullopt;
  auto std_offset = read_duration(in);
  if (!std_offset) return std::nullopt;
  rule.std_abbrev_ = *std_abbrev;
  // POSIX counts west of Greenwich as positive.
  rule.std_offset_ = -*std_offset;
  if (in.at_end()) return rule;
  auto dst_abbrev = read_abbrev(in);
  if (!dst_abbrev) return std::nullopt;
  rule.has_dst_ = true;
  rule.dst_abbrev_ = *dst_abbrev;
  // Daylight time defaults to one hour ahead of standard time when the text gives no offset of its
  // own.
  rule.dst_offset_ = rule.std_offset_ + std::chrono::hours{1};
  if (in.peek() != ',') {
    auto dst_offset = read_duration(in);
    if (!dst_offset) return std::nullopt;
    rule.dst_offset_ = -*dst_offset;
  }
  // Zone files always spell the rules out; without them we'd be guessing.
  if (!in.take(',')) return std::nullopt;
  auto start = read_transition(in);
  if (!start || !in.take(',')) return std::nullopt;
  auto end = read_transition(in);
  // Leftover text refuses the whole rule, so a partly understood string never yields offsets.
  if (!end || !in.at_end()) return std::nullopt;
  rule.start_ = *start;
  rule.end_ = *end;
  return rule;
}

}  // namespace karvo_core::dates
