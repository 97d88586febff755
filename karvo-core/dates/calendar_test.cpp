/*
 * Pins the calendar arithmetic with tables of dates picked at its edges: turns of the year, month
 * ends, clock changes and the limits of the supported range. Week and month cases compare plain
 * dates directly. Day boundaries go through `DateTime` and are compared as ISO text, so both the
 * local time and its offset must match. `day` and `calendar` build the inputs, and zones are
 * looked up by name.
 */
#include "karvo-core/dates/calendar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/dates/date_time.h"

namespace karvo_core::dates {
namespace {

// Does no checking of its own, unlike `make_plain_date`, so cases must name dates that exist.
PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

Calendar calendar(const char* zone, WeekStart start = WeekStart::Monday, WeekNumbering numbering = WeekNumbering::Iso) {
  auto tz = parse_tz(zone);
  // An unknown zone is reported here, and the fallback to UTC keeps the next line from
  // dereferencing an empty result.
  EXPECT_TRUE(tz) << zone;
  return Calendar{tz ? *tz : TimeZone::utc(), start, numbering};
}

TEST(Calendar, WeekStartOf) {
  const struct {
    WeekStart start;
    PlainDate in, expected;
  } cases[] = {
      {WeekStart::Sunday, day(2024, 3, 17), day(2024, 3, 17)},  // a Sunday is its own start
      {WeekStart::Sunday, day(2024, 3, 23), day(2024, 3, 17)},  // Saturday: six days back
      {WeekStart::Sunday, day(2024, 3, 18), day(2024, 3, 17)},  // Monday: one day back
      {WeekStart::Monday, day(2024, 3, 17), day(2024, 3, 11)},  // Sunday: six days back
      {WeekStart::Monday, day(2024, 3, 18), day(2024, 3, 18)},
      {WeekStart::Monday, day(2024, 1, 1), day(2024, 1, 1)},
      {WeekStart::Sunday, day(2022, 1, 1), day(2021, 12, 26)},  // across the year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(iso_text(c.in));
    Calendar cal{TimeZone::utc(), c.start, WeekNumbering::Iso};
    EXPECT_EQ(cal.week_start_of(c.in), c.expected);
  }
}

TEST(Calendar, WeekNumberIsoAndUs) {
  // ISO rows sit where the week-based year differs from the calendar year or a year has 53 weeks:
  // 2025-12-29 is a Monday whose Thursday is 2026-01-01, so it belongs to week 1 of 2026. US rows
  // keep the calendar year, and there the week start does matter: 2023-01-02 is in week 2 with
  // Monday weeks.
  const struct {
    WeekStart start;
    WeekNumbering numbering;
    PlainDate in;
    WeekNumber expected;
  } cases[] = {
      {WeekStart::Monday, WeekNumbering::Iso, day(2023, 1, 1), {2022, 52}},
      {WeekStart::Sunday, WeekNumbering::Iso, day(2023, 1, 1), {2022, 52}},  // ISO ignores the week start
      {WeekStart::Monday, WeekNumbering::Iso, day(2025, 12, 29), {2026, 1}},
      {WeekStart::Monday, WeekNumbering::Iso, day(2021, 1, 3), {2020, 53}},
      {WeekStart::Monday, WeekNumbering::Iso, day(2027, 1, 1), {2026, 53}},
      {WeekStart::Monday, WeekNumbering::Iso, day(2024, 12, 30), {2025, 1}},
      {WeekStart::Sunday, WeekNumbering::Us, day(2023, 1, 1), {2023, 1}},
      {WeekStart::Sunday, WeekNumbering::Us, day(2023, 1, 7), {2023, 1}},
      {WeekStart::Sunday, WeekNumbering::Us, day(2023, 1, 8), {2023, 2}},
      {WeekStart::Monday, WeekNumbering::Us, day(2023, 1, 1), {2023, 1}},
      {WeekStart::Monday, WeekNumbering::Us, day(2023, 1, 2), {2023, 2}},
      {WeekStart::Sunday, WeekNumbering::Us, day(2022, 12, 31), {2022, 53}},
      // 2000 begins on a Saturday and is a leap year: 31 December is a Sunday in week 54.
      {WeekStart::Sunday, WeekNumbering::Us, day(2000, 12, 31), {2000, 54}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", iso_text(c.in), debug_name(c.start), debug_name(c.numbering)));
    Calendar cal{TimeZone::utc(), c.start, c.numbering};
    EXPECT_EQ(cal.week_number(c.in), c.expected);
  }
}

// Expected local times and offsets checked against python's zoneinfo.
TEST(Calendar, StartAndEndOfDayAcrossGapsAndFolds) {
  // For São Paulo on 2018-11-04 the search takes four quarter-hour steps to reach 01:00. Apia's
  // skipped day takes 96 steps to reach the next midnight, within the limit of 288, and its end
  // comes out one microsecond before its start. In Sydney the offset changes during the day, which
  // lasts 23 hours; the São Paulo day ending in a fold lasts 25.
  const struct {
    const char* zone;
    PlainDate in;
    const char* start;
    const char* end;
  } cases[] = {
      {"UTC", day(2024, 3, 15), "2024-03-15T00:00:00+00:00", "2024-03-15T23:59:59.999999+00:00"},
      // Midnight falls in a gap: the day starts at the first quarter hour that exists.
      {"America/Sao_Paulo", day(2018, 11, 4), "2018-11-04T01:00:00-02:00", "2018-11-04T23:59:59.999999-02:00"},
      {"America/Sao_Paulo", day(2018, 11, 3), "2018-11-03T00:00:00-03:00", "2018-11-03T23:59:59.999999-03:00"},
      // The day ends in a fold: its end is the last microsecond of the second 23:xx.
      {"America/Sao_Paulo", day(2019, 2, 16), "2019-02-16T00:00:00-02:00", "2019-02-16T23:59:59.999999-03:00"},
      // Midnight happens twice: the earlier one.
      {"America/Havana", day(2024, 11, 3), "2024-11-03T00:00:00-04:00", "2024-11-03T23:59:59.999999-05:00"},
      {"America/Havana", day(2024, 3, 10), "2024-03-10T01:00:00-04:00", "2024-03-10T23:59:59.999999-04:00"},
      // A skipped day starts when the next one does and ends just before: it holds no instant.
      {"Pacific/Apia", day(2011, 12, 30), "2011-12-31T00:00:00+14:00", "2011-12-29T23:59:59.999999-10:00"},
      {"Australia/Sydney", day(2040, 10, 7), "2040-10-07T00:00:00+10:00", "2040-10-07T23:59:59.999999+11:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.zone, iso_text(c.in)));
    auto cal = calendar(c.zone);
    EXPECT_EQ(DateTime(cal.start_of(c.in), cal).iso(), c.start);
    EXPECT_EQ(DateTime(cal.end_of(c.in), cal).iso(), c.end);
  }
}

TEST(AddMonths, ClampsToTheMonthEnd) {
  // The last row has a negative month index, where division must round down: year -1 has to stay
  // year -1. The row with 0 months checks that a month's last day isn't altered.
  const struct {
    PlainDate in;
    std::int64_t months;
    PlainDate expected;
  } cases[] = {
      {day(2024, 1, 31), 1, day(2024, 2, 29)},   {day(2023, 1, 31), 1, day(2023, 2, 28)},
      {day(2024, 3, 31), -1, day(2024, 2, 29)},  {day(2024, 1, 15), -1, day(2023, 12, 15)},
      {day(2024, 1, 31), 13, day(2025, 2, 28)},  {day(2024, 5, 31), -12 * 5, day(2019, 5, 31)},
      {day(2024, 12, 31), 0, day(2024, 12, 31)}, {day(-1, 3, 31), -1, day(-1, 2, 28)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:+}", iso_text(c.in), c.months));
    // An empty optional doesn't equal a date, so a refused move fails here as well.
    EXPECT_EQ(add_months(c.in, c.months), c.expected);
  }
}

TEST(AddMonths, OutOfRangeGivesNone) {
  // 2^32 is the first magnitude refused, in either direction.
  EXPECT_FALSE(add_months(day(2024, 1, 1), std::int64_t{1} << 32));
  EXPECT_FALSE(add_months(day(2024, 1, 1), -(std::int64_t{1} << 32)));
  EXPECT_FALSE(add_months(max_date(), 1));
  EXPECT_FALSE(add_months(min_date(), -1));
  // 360000 months are 30000 years, which ends in 32024 and is still in range.
  EXPECT_TRUE(add_months(day(2024, 1, 1), 12 * 30000));
  EXPECT_FALSE(add_days(max_date(), 1));
  EXPECT_FALSE(add_days(min_date(), -1));
  // One more than the largest 32-bit signed value, so it is refused before any date is computed.
  EXPECT_FALSE(add_days(day(2024, 1, 1), std::int64_t{2147483648}));
  // 2024 is a leap year, so the two days pass through 29 February.
  EXPECT_EQ(add_days(day(2024, 2, 28), 2), day(2024, 3, 1));
  EXPECT_EQ(add_days(day(2024, 1, 1), -1), day(2023, 12, 31));
}

TEST(Calendar, StartsOfYearMonthQuarter) {
  EXPECT_EQ(year_start(day(2024, 8, 9)), day(2024, 1, 1));
  EXPECT_EQ(month_start(day(2024, 8, 9)), day(2024, 8, 1));
  const struct {
    // Takes the first and last month of each quarter, where a wrong division would show.
    unsigned month, first;
  } quarters[] = {{1, 1}, {3, 1}, {4, 4}, {6, 4}, {7, 7}, {9, 7}, {10, 10}, {12, 10}};
  for (const auto& q : quarters) EXPECT_EQ(quarter_start(day(2024, q.month, 15)), day(2024, q.first, 1)) << q.month;
}

TEST(Calendar, DebugFormAndIsoText) {
  EXPECT_EQ(calendar("Australia/Sydney", WeekStart::Sunday, WeekNumbering::Us).debug(),
            "Calendar { tz: Australia/Sydney, week_start: Sunday, numbering: Us }");
  EXPECT_EQ(iso_text(day(2024, 3, 5)), "2024-03-05");
  // Years outside 0 to 9999 carry a sign, and short ones are still padded to four digits.
  EXPECT_EQ(iso_text(day(-1, 1, 1)), "-0001-01-01");
  EXPECT_EQ(iso_text(day(12345, 1, 1)), "+12345-01-01");
}

}  // namespace
}  // namespace karvo_core::dates
