/*
 * Builds dates and periods from the plain numbers a template passes, and words the errors.
 * month_of, quarter_of and year_of reduce their input to a first month and share period_from,
 * while week_of first finds the week's opening day through week_first, which depends on the
 * calendar's numbering. Each path checks that the day exists before a Period is made from it.
 */
#include "karvo-core/dates/functions.h"

#include <fmt/format.h>

#include <limits>

namespace karvo_core::dates {

namespace {

// No numbering has more weeks in a year; larger numbers are refused before any arithmetic.
constexpr std::uint32_t kMaxWeek = 54;

karvo::Error not_a_day(std::int64_t year, std::uint64_t month, std::uint64_t day) {
  return fmt::format("{}-{:02}-{:02} isn't a date", year, month, day);
}

karvo::Result<Period> period_from(Unit unit, std::int64_t year, std::uint64_t month, const Calendar& cal) {
  auto first = make_plain_date(year, month, 1);
  if (!first) return karvo::fail(not_a_day(year, month, 1));
  auto made = Period::of({unit}, *first, cal);
  if (!made) return karvo::fail("date out of range");
  return *made;
}

// Steps back from 4 January to its Monday, then forward by whole weeks. The final comparison
// refuses a week the year lacks: week 53 of 2021 lands on 2022-01-03, which is in week 1 of 2022.
std::optional<PlainDate> iso_week_monday(std::int32_t year, std::uint32_t week) {
  auto jan4 = make_plain_date(year, 1, 4);  // 4 January is always in ISO week 1
  if (!jan4 || week < 1 || week > kMaxWeek) return std::nullopt;
  PlainDate monday = *jan4 - date::days{weekday_index(*jan4)} + date::days{7 * (std::int64_t{week} - 1)};
  if (iso_week_number(monday) != WeekNumber{year, week}) return std::nullopt;
  return monday;
}

std::optional<PlainDate> week_first(std::int32_t year, std::uint32_t week, const Calendar& cal) {
  if (cal.numbering == WeekNumbering::Iso) {
    auto monday = iso_week_monday(year, week);
    if (!monday) return std::nullopt;
    // The calendar's weeks may start on another day: with Sunday, the Monday 2025-12-29 moves back
    // to 2025-12-28.
    return cal.week_start_of(*monday);
  }
  auto jan1 = make_plain_date(year, 1, 1);
  if (!jan1 || week < 1 || week > kMaxWeek) return std::nullopt;
  // Here week 1 is the one holding 1 January, so it may start in the year before. A week counts if
  // it starts by 31 December: week 54 of 2000 starts on that very day and is kept.
  PlainDate first = cal.week_start_of(*jan1) + date::days{7 * (std::int64_t{week} - 1)};
  if (first > PlainDate{date::year{year} / 12 / 31}) return std::nullopt;
  return first;
}

}  // namespace

karvo::Result<Date> date_from_parts(std::int64_t year, std::uint64_t month, std::uint64_t day, const Calendar& cal) {
  // Decides the message: 40000 fits 32 bits and is reported as not a date, while 2^33 gets the
  // usage text.
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
    return karvo::fail(kDateThreeNumbers);
  }
  auto made = make_plain_date(year, month, day);
  if (!made) return karvo::fail(not_a_day(year, month, day));
  return Date(*made, cal);
}

karvo::Result<Period> date_range(PlainDate start, PlainDate end, const Calendar& cal) {
  if (end < start) {
    return karvo::fail(fmt::format("date_range({}, {}): the end is before the start", iso_text(start), iso_text(end)));
  }
  return Period::over(start, end, cal);
}

karvo::Result<Period> month_of(std::int32_t year, std::uint32_t month, const Calendar& cal) {
  return period_from(Unit::Month, year, month, cal);
}

karvo::Result<Period> quarter_of(std::int32_t year, std::uint32_t quarter, const Calendar& cal) {
  // This must come before the month is computed: the quarter is unsigned, so 3 * 0 - 2 would wrap
  // around. Quarters 1 to 4 give months 1, 4, 7 and 10.
  if (quarter < 1 || quarter > 4) {
    return karvo::fail(fmt::format("quarter_of({}, {}): the quarter must be 1 to 4", year, quarter));
  }
  return period_from(Unit::Quarter, year, 3 * quarter - 2, cal);
}

karvo::Result<Period> year_of(std::int32_t year, const Calendar& cal) { return period_from(Unit::Year, year, 1, cal); }

karvo::Result<Period> week_of(std::int32_t year, std::uint32_t week, const Calendar& cal) {
  auto first = week_first(year, week, cal);
  std::optional<Period> made;
  // A missing week and a week that can't form a Period both leave made empty and share one
  // message.
  if (first) made = Period::of({Unit::Week}, *first, cal);
  if (!made) return karvo::fail(fmt::format("week_of({0}, {1}): there's no week {1} in {0}", year, week));
  return *made;
}

karvo::Result<Period> period(std::string_view name, PlainDate as_of, std::optional<std::int64_t> n,
                             const Calendar& cal) {
  return preset(name, as_of, n, cal);
}

}  // namespace karvo_core::dates
