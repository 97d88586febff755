/*
 * Derives everything a Date offers from two stored values, the plain day and its calendar. Number
 * attributes come from the day's year, month and day or from the calendar's week rules. Moves that
 * may leave the supported range travel as optionals, and date_in or period puts the calendar back
 * on whatever survives. Instants come from the calendar's start and end of the day, and the text
 * forms go through strftime or iso_text.
 */
#include "karvo-core/dates/date.h"

#include <fmt/format.h>

#include <cassert>

#include "karvo-core/dates/date_time.h"
#include "karvo-core/dates/strftime.h"

namespace karvo_core::dates {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;

date::year_month_day ymd_of(PlainDate d) { return date::year_month_day{d}; }

std::optional<Date> date_in(std::optional<PlainDate> d, const Calendar& cal) {
  if (!d) return std::nullopt;
  return Date(*d, cal);
}

// For patterns fixed in this code that use date fields only; the result is dereferenced on the
// strength of that, so a pattern from outside belongs in format, which returns the error.
std::string written(PlainDate d, const char* pattern) {
  auto text = strftime(pattern, fields_of(d));
  assert(text && "fixed date patterns always write");
  return *text;
}

}  // namespace

std::int32_t Date::year() const { return static_cast<int>(ymd_of(d_).year()); }
std::uint32_t Date::month() const { return static_cast<unsigned>(ymd_of(d_).month()); }
std::uint32_t Date::day() const { return static_cast<unsigned>(ymd_of(d_).day()); }
// Integer division groups the months by three: March gives 2 / 3 + 1 = 1 and December 11 / 3 + 1 =
// 4.
std::uint32_t Date::quarter() const { return (month() - 1) / 3 + 1; }
std::uint32_t Date::week() const { return cal_.week_number(d_).week; }
// Goes with week(), not with year(): under ISO numbering 2024-12-31 is week 1 of 2025.
std::int32_t Date::week_year() const { return cal_.week_number(d_).year; }
std::uint32_t Date::weekday() const { return weekday_index(d_) + 1; }
// The difference counts from 0, hence the 1: 2024-03-15 is 74 days after January 1 and so day 75.
std::uint32_t Date::day_of_year() const { return static_cast<std::uint32_t>((d_ - dates::year_start(d_)).count() + 1); }

std::uint32_t Date::days_in_month() const {
  auto ymd = ymd_of(d_);
  return static_cast<unsigned>((ymd.year() / ymd.month() / date::last).day());
}

std::optional<Date> Date::prev_day() const { return date_in(add_days(d_, -1), cal_); }
std::optional<Date> Date::next_day() const { return date_in(add_days(d_, 1), cal_); }

std::optional<Date> Date::week_start() const {
  // The start may fall before the first supported date even though d_ itself is in range, so it is
  // checked here.
  PlainDate start = cal_.week_start_of(d_);
  return date_in(in_range(start) ? std::optional(start) : std::nullopt, cal_);
}

std::optional<Date> Date::week_end() const {
  auto start = week_start();
  if (!start) return std::nullopt;
  return date_in(add_days(start->d_, 6), cal_);
}

Date Date::month_start() const { return Date(dates::month_start(d_), cal_); }
Date Date::month_end() const {
  auto ymd = ymd_of(d_);
  return Date(PlainDate{ymd.year() / ymd.month() / date::last}, cal_);
}
Date Date::quarter_start() const { return Date(dates::quarter_start(d_), cal_); }
Date Date::quarter_end() const {
  auto start = ymd_of(dates::quarter_start(d_));
  // A quarter starts in month 1, 4, 7 or 10, so adding two gives at most 12 and the year stays
  // right.
  return Date(PlainDate{start.year() / (start.month() + date::months{2}) / date::last}, cal_);
}
Date Date::year_start() const { return Date(dates::year_start(d_), cal_); }
Date Date::year_end() const { return Date(PlainDate{ymd_of(d_).year() / 12 / 31}, cal_); }

std::optional<Period> Date::period(const Calendar& cal, Kind kind, std::optional<PlainDate> first) {
  if (!first) return std::nullopt;
  return Period::of(kind, *first, cal);
}

namespace {

// Moves from the week's start, not from the date, so the result is again the first day of a week.
// When the current week's start is out of range, next_week is none as well.
std::optional<PlainDate> week_first(const Date& d, std::int64_t delta_days) {
  auto start = d.week_start();
  if (!start) return std::nullopt;
  return add_days(start->d(), delta_days);
}

}  // namespace

std::optional<Period> Date::this_week() const { return period(cal_, {Unit::Week}, week_first(*this, 0)); }
std::optional<Period> Date::prev_week() const { return period(cal_, {Unit::Week}, week_first(*this, -7)); }
std::optional<Period> Date::next_week() const { return period(cal_, {Unit::Week}, week_first(*this, 7)); }
std::optional<Period> Date::this_month() const { return period(cal_, {Unit::Month}, dates::month_start(d_)); }
std::optional<Period> Date::prev_month() const {
  // Steps from the first of the month, a day that exists in each month, so no clamping can shift
  // the start.
  return period(cal_, {Unit::Month}, add_months(dates::month_start(d_), -1));
}
std::optional<Period> Date::next_month() const {
  return period(cal_, {Unit::Month}, add_months(dates::month_start(d_), 1));
}
std::optional<Period> Date::this_quarter() const { return period(cal_, {Unit::Quarter}, dates::quarter_start(d_)); }
std::optional<Period> Date::prev_quarter() const {
  return period(cal_, {Unit::Quarter}, add_months(dates::quarter_start(d_), -3));
}
std::optional<Period> Date::next_quarter() const {
  return period(cal_, {Unit::Quarter}, add_months(dates::quarter_start(d_), 3));
}
std::optional<Period> Date::this_year() const { return period(cal_, {Unit::Year}, dates::year_start(d_)); }
std::optional<Period> Date::prev_year() const {
  return period(cal_, {Unit::Year}, add_months(dates::year_start(d_), -12));
}
std::optional<Period> Date::next_year() const {
  return period(cal_, {Unit::Year}, add_months(dates::year_start(d_), 12));
}

DateTime Date::start() const { return DateTime(cal_.start_of(d_), cal_); }
DateTime Date::end() const { return DateTime(cal_.end_of(d_), cal_); }

std::int64_t Date::unix() const {
  auto start = cal_.start_of(d_).instant;
  // Whole seconds, rounded down also for instants before 1970.
  return date::floor<std::chrono::seconds>(start).time_since_epoch().count();
}

std::int64_t Date::unix_ms() const { return unix() * kMillisPerSecond; }

std::string Date::iso() const { return iso_text(d_); }
std::string Date::yyyymmdd() const { return written(d_, "%Y%m%d"); }
std::string Date::ddmmyyyy() const { return written(d_, "%d%m%Y"); }
std::string Date::yyyy() const { return written(d_, "%Y"); }
std::string Date::mm() const { return written(d_, "%m"); }
std::string Date::dd() const { return written(d_, "%d"); }

karvo::Result<Date> Date::add(const DateOffset& offset) const {
  std::int64_t months = 0;
  std::int64_t days = 0;
  // Years fold into months and weeks into days, with each step checked because the offsets may
  // hold any 64-bit value. One year and one month make 13 months, which takes 2024-01-31 to
  // 2025-02-28.
  bool overflow = __builtin_mul_overflow(offset.years, 12, &months) ||
                  __builtin_add_overflow(months, offset.months, &months) ||
                  __builtin_mul_overflow(offset.weeks, 7, &days) || __builtin_add_overflow(days, offset.days, &days);
  if (overflow) return karvo::fail("date out of range");
  // The date must be in range after this step too; days that would bring it back don't help.
  auto moved = add_months(d_, months);
  if (!moved) return karvo::fail("date out of range");
  moved = add_days(*moved, days);
  if (!moved) return karvo::fail("date out of range");
  return Date(*moved, cal_);
}

karvo::Result<std::string> Date::format(std::string_view pattern) const { return strftime(pattern, fields_of(d_)); }

Period Date::as_period() const {
  auto period = Period::of({Unit::Day}, d_, cal_);
  assert(period && "a date in range is always a one-day period");
  return *period;
}

std::string Date::text() const { return iso_text(d_); }

std::string Date::debug() const { return fmt::format("Date {{ d: {}, cal: {} }}", iso_text(d_), cal_.debug()); }

}  // namespace karvo_core::dates
