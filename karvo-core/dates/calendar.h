// The calendar of a run: its time zone and the project's week rules, plus the
// plain-date helpers every date value builds on. Pure arithmetic on proleptic
// Gregorian dates; no clock is read. Helpers that could leave the supported
// range (years -32767 to 32767) return std::nullopt instead of a date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <date/date.h>

#include "karvo-core/dates/time_zone.h"

namespace karvo_core::dates {

/// A calendar date with no zone; its count of days since 1970-01-01.
using PlainDate = date::sys_days;

enum class WeekStart { Monday, Sunday };
enum class WeekNumbering { Iso, Us };

const char* debug_name(WeekStart start);
const char* debug_name(WeekNumbering numbering);

/// An instant shown in a zone.
struct ZonedTime {
  Instant instant;
  TimeZone zone;
};

/// A week-based year and the week's number in it.
struct WeekNumber {
  std::int32_t year;
  std::uint32_t week;
  friend bool operator==(const WeekNumber&, const WeekNumber&) = default;
};

struct Calendar {
  TimeZone tz = TimeZone::utc();
  WeekStart week_start = WeekStart::Monday;
  WeekNumbering numbering = WeekNumbering::Iso;

  PlainDate week_start_of(PlainDate day) const;
  WeekNumber week_number(PlainDate day) const;
  /// The first instant of the day; a midnight inside a gap moves on by quarter hours.
  ZonedTime start_of(PlainDate day) const;
  /// One microsecond before the next day starts.
  ZonedTime end_of(PlainDate day) const;
  std::string debug() const;
};

/// The first and last supported dates.
PlainDate min_date();
PlainDate max_date();
bool in_range(PlainDate day);

/// `day` moved by calendar months, the day of month clamped to the target month's end.
std::optional<PlainDate> add_months(PlainDate day, std::int64_t months);
std::optional<PlainDate> add_days(PlainDate day, std::int64_t days);
PlainDate year_start(PlainDate day);
PlainDate month_start(PlainDate day);
PlainDate quarter_start(PlainDate day);

/// Monday 0 … Sunday 6.
unsigned weekday_index(PlainDate day);

/// The ISO 8601 week-based year and week (weeks from Monday, week 1 holds the first Thursday).
WeekNumber iso_week_number(PlainDate day);

/// The date of year/month/day when it exists and is in range.
std::optional<PlainDate> make_plain_date(std::int64_t year, std::uint64_t month, std::uint64_t day);

/// "%Y-%m-%d", with a sign on years outside 0–9999.
std::string iso_text(PlainDate day);

}  // namespace karvo_core::dates
