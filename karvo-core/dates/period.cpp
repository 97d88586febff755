/*
 * Works out the last day of a period from its kind and first day, and turns names such as "mtd"
 * into periods. A date that can't be reached travels as an empty optional from the date arithmetic
 * through the factories, and preset() turns it into an error message. Whole calendar units are
 * built by Period::of, while to-date and last-n names become Days periods through Period::over.
 * Shifting moves the first day and then rebuilds the period, so the last day is never moved by
 * itself.
 */
#include "karvo-core/dates/period.h"

#include <fmt/format.h>

#include <array>
#include <cassert>

#include "karvo-core/dates/date.h"
#include "karvo-core/dates/date_time.h"

namespace karvo_core::dates {

namespace {

constexpr const char* kOutOfRange = "date out of range";

// In the order the unknown-period message lists them.
constexpr std::array<const char*, 15> kPresetNames = {
    "today",        "yesterday",    "this_week", "last_week", "this_month",  "last_month",   "mtd",          "this_quarter",
    "last_quarter", "qtd",          "this_year", "last_year", "ytd",         "last_n_days",  "last_n_months"};

std::optional<PlainDate> last_of(Kind kind, PlainDate first) {
  auto months_then_back = [&](std::int64_t months) -> std::optional<PlainDate> {
    // From a first of the month the period ends on a month's last day, found without
    // stepping past it, so the last supported month, quarter and year still have periods.
    if (date::year_month_day{first}.day() == date::day{1}) {
      // A quarter from 2024-10-01 moves 2 months to 2024-12-01, and the last day of that month is
      // 2024-12-31.
      auto back = add_months(first, months - 1);
      if (!back) return std::nullopt;
      auto ymd = date::year_month_day{*back};
      return PlainDate{ymd.year() / ymd.month() / date::last};
    }
    // From any other day the period ends one day before the full step lands: a month from
    // 2024-01-15 goes to 2024-02-15 and back to 2024-02-14. The landing date itself must be in
    // range, so a year from 32767-06-01 gives none.
    auto next = add_months(first, months);
    if (!next) return std::nullopt;
    return add_days(*next, -1);
  };
  switch (kind.unit) {
    case Unit::Day:
      return first;
    case Unit::Week:
      return add_days(first, 6);
    case Unit::Month:
      return months_then_back(1);
    case Unit::Quarter:
      return months_then_back(3);
    case Unit::Year:
      return months_then_back(12);
    case Unit::Days:
      // The count includes both ends: 7 days from 2024-03-03 end on 2024-03-09, and a count of 0
      // would end before it began.
      if (kind.n < 1) return std::nullopt;
      return add_days(first, kind.n - 1);
  }
  return std::nullopt;
}

std::optional<PlainDate> step(Kind kind, PlainDate first, bool forward) {
  std::int64_t sign = forward ? 1 : -1;
  switch (kind.unit) {
    case Unit::Day:
      return add_days(first, sign);
    case Unit::Week:
      return add_days(first, sign * 7);
    case Unit::Month:
      return add_months(first, sign);
    case Unit::Quarter:
      return add_months(first, sign * 3);
    case Unit::Year:
      return add_months(first, sign * 12);
    case Unit::Days:
      // A Days period moves by its own length, so Days(7) from 2024-03-10 goes on to 2024-03-17,
      // the day after it ends.
      return add_days(first, sign * kind.n);
  }
  return std::nullopt;
}

}  // namespace

std::string Kind::debug() const {
  switch (unit) {
    case Unit::Day:
      return "Day";
    case Unit::Week:
      return "Week";
    case Unit::Month:
      return "Month";
    case Unit::Quarter:
      return "Quarter";
    case Unit::Year:
      return "Year";
    case Unit::Days:
      return fmt::format("Days({})", n);
  }
  return "";
}

std::optional<Period> Period::of(Kind kind, PlainDate first, const Calendar& cal) {
  // For a Day kind last_of hands the first day straight back without a range check, so the check
  // has to happen here.
  if (!in_range(first)) return std::nullopt;
  auto last = last_of(kind, first);
  if (!last) return std::nullopt;
  return Period(kind, first, *last, cal);
}

Period Period::over(PlainDate first, PlainDate last, const Calendar& cal) {
  // Callers must put the dates in order themselves, because the assert vanishes when NDEBUG is
  // defined; days_between does so for the presets.
  assert(first <= last && "a days period runs forwards");
  return Period(Kind::days((last - first).count() + 1), first, last, cal);
}

std::optional<Period> Period::shift(bool forward) const {
  auto first = step(kind_, first_, forward);
  if (!first) return std::nullopt;
  // Going through of() works out the last day afresh, so January 2024 with 31 days is followed by
  // February with 29.
  return of(kind_, *first, cal_);
}

DateTime Period::start() const { return DateTime(cal_.start_of(first_), cal_); }
DateTime Period::end() const { return DateTime(cal_.end_of(last_), cal_); }
std::int64_t Period::days() const { return (last_ - first_).count() + 1; }
Date Period::first_day() const { return Date(first_, cal_); }
Date Period::last_day() const { return Date(last_, cal_); }

std::string Period::text() const { return fmt::format("{}/{}", iso_text(first_), iso_text(last_)); }

std::string Period::debug() const {
  return fmt::format("Period {{ kind: {}, first: {}, last: {}, cal: {} }}", kind_.debug(), iso_text(first_),
                     iso_text(last_), cal_.debug());
}

namespace {

std::optional<Period> days_between(std::optional<PlainDate> first, std::optional<PlainDate> last, const Calendar& cal) {
  // Guards the ordering that Period::over relies on, and lets a failed date step pass through as
  // none.
  if (!first || !last || *first > *last) return std::nullopt;
  return Period::over(*first, *last, cal);
}

std::optional<Period> of_kind(Unit unit, std::optional<PlainDate> first, const Calendar& cal) {
  if (!first) return std::nullopt;
  return Period::of(Kind{unit, 0}, *first, cal);
}

// The preset of a known name; none when a date leaves the range.
std::optional<Period> compute_preset(std::string_view name, PlainDate as_of, std::int64_t n, const Calendar& cal) {
  PlainDate ws = cal.week_start_of(as_of);
  PlainDate ms = month_start(as_of);
  PlainDate qs = quarter_start(as_of);
  PlainDate ys = year_start(as_of);
  if (name == "today") return of_kind(Unit::Day, as_of, cal);
  if (name == "yesterday") return of_kind(Unit::Day, add_days(as_of, -1), cal);
  // The week of a date near the lower limit can begin before the supported range, and that becomes
  // a missing date here.
  if (name == "this_week") return of_kind(Unit::Week, in_range(ws) ? std::optional(ws) : std::nullopt, cal);
  if (name == "last_week") return of_kind(Unit::Week, add_days(ws, -7), cal);
  if (name == "this_month") return of_kind(Unit::Month, ms, cal);
  // Steps from the first of the month instead of as_of, so 31 March never has to look for a 31
  // February.
  if (name == "last_month") return of_kind(Unit::Month, add_months(ms, -1), cal);
  if (name == "mtd") return days_between(ms, as_of, cal);
  if (name == "this_quarter") return of_kind(Unit::Quarter, qs, cal);
  if (name == "last_quarter") return of_kind(Unit::Quarter, add_months(qs, -3), cal);
  if (name == "qtd") return days_between(qs, as_of, cal);
  if (name == "this_year") return of_kind(Unit::Year, ys, cal);
  if (name == "last_year") return of_kind(Unit::Year, add_months(ys, -12), cal);
  if (name == "ytd") return days_between(ys, as_of, cal);
  // Ends the day before as_of: 2024-03-10 with n = 7 gives 2024-03-03 to 2024-03-09. preset() has
  // already refused n below 1, so the negation can't overflow.
  if (name == "last_n_days") return days_between(add_days(as_of, -n), add_days(as_of, -1), cal);
  // Covers whole months before the current one: 2024-03-15 with n = 2 gives 2024-01-01 to
  // 2024-02-29. A name added to kPresetNames needs a branch above, or it ends up here.
  return days_between(add_months(ms, -n), add_days(ms, -1), cal);  // last_n_months
}

}  // namespace

karvo::Result<Period> preset(std::string_view name, PlainDate as_of, std::optional<std::int64_t> n,
                             const Calendar& cal) {
  bool known = false;
  // The match is exact and case matters, so "Today" is unknown.
  for (const char* candidate : kPresetNames) known = known || name == candidate;
  if (!known) {
    return karvo::fail(fmt::format("period('{}'): unknown period; use one of {}", name, fmt::join(kPresetNames, ", ")));
  }
  bool needs_n = name == "last_n_days" || name == "last_n_months";
  if (needs_n && (!n || *n <= 0)) {
    return karvo::fail(fmt::format("period('{}') needs a positive `n`, e.g. period('{}', n=7)", name, name));
  }
  // Names that take no n get 0, whatever the caller passed.
  auto period = compute_preset(name, as_of, needs_n ? *n : 0, cal);
  if (!period) return karvo::fail(kOutOfRange);
  return *period;
}

}  // namespace karvo_core::dates
