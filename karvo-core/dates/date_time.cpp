/*
 * Shows, converts and moves an instant as the wall clock of its zone reads it. The attributes and
 * text forms start from local_parts, which splits the instant into a local day and the time since
 * that day began. add works in two stages, move_calendar on the local clock and then move_clock on
 * the instant, and either stage yields nothing on overflow. tz and add check the range before they
 * build a result, which keeps the old calendar.
 */
#include "karvo-core/dates/date_time.h"

#include <fmt/format.h>

#include <cassert>
#include <cstdlib>

#include "karvo-core/dates/strftime.h"

namespace karvo_core::dates {

namespace {

constexpr const char* kOutOfRange = "date out of range";
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

struct LocalParts {
  PlainDate day;
  std::chrono::microseconds time_of_day;
};

// Flooring goes toward the earlier day, so time_of_day stays from zero to under 24 hours even
// before 1970: in UTC, -500000 microseconds becomes day -1 plus 86399.5 seconds.
LocalParts local_parts(const ZonedTime& t) {
  auto local = t.zone.to_local(t.instant);
  auto day = date::floor<date::days>(local);
  return {PlainDate{day.time_since_epoch()}, local - day};
}

// Both the local and the UTC day must fit, since the zone's offset can put them on either side of
// a limit. The dates:: prefix is needed because this function hides the overload for a plain day.
bool in_range(const ZonedTime& t) {
  return dates::in_range(local_parts(t).day) && dates::in_range(date::floor<date::days>(t.instant));
}

// Takes fixed patterns, because the result is dereferenced with no error path; a caller's pattern
// goes through format(), which returns the failure.
std::string written(const ZonedTime& t, const char* pattern) {
  auto text = strftime(pattern, fields_of(t));
  assert(text && "fixed date-time patterns always write");
  return *text;
}

bool has_fraction(const ZonedTime& t) { return local_parts(t).time_of_day.count() % kMicrosPerSecond != 0; }

// The instant of a wall-clock time in the zone, preferring the offset the value had before.
Instant instant_of(LocalTime local, const TimeZone& zone, std::chrono::seconds previous) {
  auto found = zone.resolve(local);
  switch (found.result) {
    case LocalResolution::Result::Unique:
      return Instant{local.time_since_epoch() - found.first_offset};
    // New York's 2024-11-03 01:30 happens at -04:00 and again at -05:00. A value coming from
    // 2024-11-04 at -05:00 takes the second; a previous offset that matches neither takes the
    // first.
    case LocalResolution::Result::Fold: {
      auto offset = found.second_offset == previous ? found.second_offset : found.first_offset;
      return Instant{local.time_since_epoch() - offset};
    }
    // The clock skips this time: 02:30 on 2024-03-10 with the old -05:00 is 07:30 UTC, which New
    // York shows as 03:30.
    case LocalResolution::Result::Gap:
      return Instant{local.time_since_epoch() - previous};
  }
  return Instant{local.time_since_epoch() - previous};
}

std::optional<Instant> move_calendar(const ZonedTime& t, const DateOffset& offset) {
  std::int64_t months = 0;
  std::int64_t days = 0;
  if (__builtin_mul_overflow(offset.years, 12, &months) || __builtin_add_overflow(months, offset.months, &months) ||
      __builtin_mul_overflow(offset.weeks, 7, &days) || __builtin_add_overflow(days, offset.days, &days)) {
    return std::nullopt;
  }
  if (offset.years == 0 && offset.months == 0 && offset.weeks == 0 && offset.days == 0) return t.instant;
  auto parts = local_parts(t);
  // Months go before days because a short month clamps the day: 2024-01-31 plus one month less
  // three days gives 02-29, then 02-26; days first would give 02-28.
  auto day = add_months(parts.day, months);
  if (!day) return std::nullopt;
  day = add_days(*day, days);
  if (!day) return std::nullopt;
  LocalTime local = LocalTime{day->time_since_epoch()} + parts.time_of_day;
  return instant_of(local, t.zone, t.zone.info(t.instant).offset);
}

// Adds elapsed time without consulting the zone. The checks cover the 64-bit microsecond count,
// not the supported years: 351360000 hours fits here and is refused by in_range in add.
std::optional<Instant> move_clock(Instant instant, const TimeOffset& offset) {
  std::int64_t micros = instant.time_since_epoch().count();
  for (auto [count, unit] : {std::pair{offset.hours, std::int64_t{3600}}, std::pair{offset.minutes, std::int64_t{60}},
                             std::pair{offset.seconds, std::int64_t{1}}}) {
    std::int64_t step = 0;
    if (__builtin_mul_overflow(count, unit * kMicrosPerSecond, &step) || __builtin_add_overflow(micros, step, &micros)) {
      return std::nullopt;
    }
  }
  return Instant{std::chrono::microseconds{micros}};
}

}  // namespace

std::int32_t DateTime::year() const { return static_cast<int>(date::year_month_day{local_parts(t_).day}.year()); }
std::uint32_t DateTime::month() const {
  return static_cast<unsigned>(date::year_month_day{local_parts(t_).day}.month());
}
std::uint32_t DateTime::day() const { return static_cast<unsigned>(date::year_month_day{local_parts(t_).day}.day()); }

std::uint32_t DateTime::hour() const {
  return static_cast<std::uint32_t>(local_parts(t_).time_of_day.count() / kMicrosPerSecond / 3600);
}
std::uint32_t DateTime::minute() const {
  return static_cast<std::uint32_t>(local_parts(t_).time_of_day.count() / kMicrosPerSecond / 60 % 60);
}
std::uint32_t DateTime::second() const {
  return static_cast<std::uint32_t>(local_parts(t_).time_of_day.count() / kMicrosPerSecond % 60);
}

// The day comes from the value's own zone, not the calendar's, and the two can differ after utc()
// or tz().
Date DateTime::date() const { return Date(local_parts(t_).day, cal_); }

std::string DateTime::time() const { return written(t_, has_fraction(t_) ? "%H:%M:%S.%6f" : "%H:%M:%S"); }

std::string DateTime::iso() const {
  return iso_text(local_parts(t_).day) + written(t_, has_fraction(t_) ? "T%H:%M:%S%.6f%:z" : "T%H:%M:%S%:z");
}

std::string DateTime::offset() const {
  auto total = t_.zone.info(t_.instant).offset.count();
  char sign = total < 0 ? '-' : '+';
  // The sign is taken first so that the divisions see a magnitude: -9000 seconds gives 2 and 30,
  // printed as -02:30.
  total = std::abs(total);
  auto text = fmt::format("{}{:02}:{:02}", sign, total / 3600, total / 60 % 60);
  if (total % 60 != 0) text += fmt::format(":{:02}", total % 60);
  return text;
}

DateTime DateTime::utc() const { return DateTime({t_.instant, TimeZone::utc()}, cal_); }

std::int64_t DateTime::unix() const {
  // Flooring, not truncating, keeps times before 1970 in the right second: half a second before
  // the epoch is -1, not 0.
  return date::floor<std::chrono::seconds>(t_.instant).time_since_epoch().count();
}

std::int64_t DateTime::unix_ms() const {
  return date::floor<std::chrono::milliseconds>(t_.instant).time_since_epoch().count();
}

karvo::Result<DateTime> DateTime::tz(std::string_view name) const {
  auto zone = parse_tz(name);
  if (!zone) return karvo::fail(zone.error());
  ZonedTime moved{t_.instant, *zone};
  if (!in_range(moved)) return karvo::fail(kOutOfRange);
  return DateTime(std::move(moved), cal_);
}

karvo::Result<std::string> DateTime::format(std::string_view pattern) const {
  return strftime(pattern, fields_of(t_));
}

karvo::Result<DateTime> DateTime::add(const DateOffset& dates, const TimeOffset& times) const {
  auto instant = move_calendar(t_, dates);
  if (!instant) return karvo::fail(kOutOfRange);
  instant = move_clock(*instant, times);
  if (!instant) return karvo::fail(kOutOfRange);
  ZonedTime moved{*instant, t_.zone};
  if (!in_range(moved)) return karvo::fail(kOutOfRange);
  return DateTime(std::move(moved), cal_);
}

std::string DateTime::text() const {
  return iso_text(local_parts(t_).day) + written(t_, has_fraction(t_) ? " %H:%M:%S.%6f" : " %H:%M:%S");
}

std::string DateTime::debug() const {
  return fmt::format("DateTime {{ t: {} {}, cal: {} }}", iso(), t_.zone.name(), cal_.debug());
}

}  // namespace karvo_core::dates
