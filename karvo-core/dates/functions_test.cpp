/*
 * Checks the template date functions for the exact days they cover and the exact error text they
 * give. Most tests loop over a table that pairs arguments with an expected message or a start/end
 * text, in which both ends are included. The weeks() helper fixes the zone to UTC, so the week
 * cases vary just by start day and numbering.
 */
#include "karvo-core/dates/functions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace karvo_core::dates {
namespace {

// Does no validity check of its own, so callers must pass a real date.
PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

Calendar weeks(WeekStart start, WeekNumbering numbering) { return Calendar{TimeZone::utc(), start, numbering}; }

TEST(DateFromParts, MakesOnlyRealDates) {
  auto made = date_from_parts(2024, 2, 29, Calendar{});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->text(), "2024-02-29");
  // The rows cover a day past the month's end, 29 February outside a leap year, months 13 and 0,
  // and two kinds of large year: 40000 fits 32 bits but isn't supported, while 2^33 fails the
  // earlier width check and gets the usage text.
  const struct {
    std::int64_t year;
    std::uint64_t month, day;
    const char* error;
  } cases[] = {
      {2024, 2, 30, "2024-02-30 isn't a date"},
      {2023, 2, 29, "2023-02-29 isn't a date"},
      {2024, 13, 1, "2024-13-01 isn't a date"},
      {2024, 0, 0, "2024-00-00 isn't a date"},
      {40000, 1, 1, "40000-01-01 isn't a date"},
      {std::int64_t{1} << 33, 1, 1, "date(year, month, day) takes three numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto bad = date_from_parts(c.year, c.month, c.day, Calendar{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), c.error);
  }
}

TEST(PeriodConstructors, MonthQuarterYear) {
  Calendar cal;
  EXPECT_EQ(month_of(2024, 2, cal)->text(), "2024-02-01/2024-02-29");
  EXPECT_EQ(month_of(2024, 2, cal)->kind(), Kind{Unit::Month});
  EXPECT_EQ(quarter_of(2024, 4, cal)->text(), "2024-10-01/2024-12-31");
  EXPECT_EQ(quarter_of(2024, 1, cal)->kind(), Kind{Unit::Quarter});
  EXPECT_EQ(year_of(2023, cal)->text(), "2023-01-01/2023-12-31");
  EXPECT_EQ(month_of(32767, 12, cal)->text(), "+32767-12-01/+32767-12-31");  // the last supported month
  // The following month would start in year 32768, past the limit, so next() has nothing to
  // return.
  EXPECT_FALSE(month_of(32767, 12, cal)->next());
  // The results are computed while the table is built, and the loop only inspects them. Messages
  // name the first day that was tried, not the arguments: quarter 2 of -40000 is reported as
  // -40000-04-01.
  const struct {
    karvo::Result<Period> got;
    const char* error;
  } errors[] = {
      {month_of(2024, 13, cal), "2024-13-01 isn't a date"},
      {month_of(2024, 0, cal), "2024-00-01 isn't a date"},
      {month_of(40000, 1, cal), "40000-01-01 isn't a date"},
      {quarter_of(2024, 5, cal), "quarter_of(2024, 5): the quarter must be 1 to 4"},
      {quarter_of(2024, 0, cal), "quarter_of(2024, 0): the quarter must be 1 to 4"},
      {quarter_of(-40000, 2, cal), "-40000-04-01 isn't a date"},
      {year_of(std::numeric_limits<std::int32_t>::max(), cal), "2147483647-01-01 isn't a date"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.error);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.error);
  }
}

TEST(PeriodConstructors, WeekOfFollowsTheNumbering) {
  // The same year and week can give different days. Week 1 of 2023 by Us numbering starts on 1
  // January itself when weeks start on Sunday, but on 2022-12-26 when they start on Monday. Week
  // 4000000000 must be refused by the upper bound, before it is turned into days.
  const struct {
    WeekStart start;
    WeekNumbering numbering;
    std::int32_t year;
    std::uint32_t week;
    const char* text;  // nullptr: no such week
  } cases[] = {
      {WeekStart::Monday, WeekNumbering::Iso, 2021, 53, nullptr},
      {WeekStart::Monday, WeekNumbering::Iso, 2020, 53, "2020-12-28/2021-01-03"},
      {WeekStart::Monday, WeekNumbering::Iso, 2026, 1, "2025-12-29/2026-01-04"},
      {WeekStart::Sunday, WeekNumbering::Iso, 2026, 1, "2025-12-28/2026-01-03"},  // the Sunday before the Monday
      {WeekStart::Monday, WeekNumbering::Iso, 2024, 0, nullptr},
      {WeekStart::Sunday, WeekNumbering::Us, 2021, 53, "2021-12-26/2022-01-01"},
      {WeekStart::Sunday, WeekNumbering::Us, 2021, 54, nullptr},
      {WeekStart::Sunday, WeekNumbering::Us, 2023, 1, "2023-01-01/2023-01-07"},
      {WeekStart::Monday, WeekNumbering::Us, 2023, 1, "2022-12-26/2023-01-01"},
      {WeekStart::Sunday, WeekNumbering::Us, 2000, 54, "2000-12-31/2001-01-06"},
      {WeekStart::Sunday, WeekNumbering::Us, 2024, 0, nullptr},
      {WeekStart::Sunday, WeekNumbering::Us, 2024, 4000000000u, nullptr},
      {WeekStart::Monday, WeekNumbering::Iso, 40000, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.year, c.week, debug_name(c.numbering)));
    auto got = week_of(c.year, c.week, weeks(c.start, c.numbering));
    // Rows without a text expect the error and must skip the checks below, which need a period.
    if (c.text == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), fmt::format("week_of({}, {}): there's no week {} in {}", c.year, c.week, c.week, c.year));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text(), c.text);
    // The kind stays Week even where the period crosses into another year.
    EXPECT_EQ(got->kind(), Kind{Unit::Week});
  }
}

TEST(PeriodConstructors, DateRange) {
  Calendar cal;
  // Equal ends are allowed and make a period of one day, because the end day is included.
  auto one = date_range(day(2024, 3, 9), day(2024, 3, 9), cal);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->days(), 1);
  EXPECT_EQ(one->kind(), Kind::days(1));
  auto spread = date_range(day(2023, 12, 30), day(2024, 1, 2), cal);
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->text(), "2023-12-30/2024-01-02");
  // 30 and 31 December plus 1 and 2 January make four days.
  EXPECT_EQ(spread->kind(), Kind::days(4));
  // Reversed ends are an error and aren't swapped; the message repeats them in the order given.
  auto backwards = date_range(day(2024, 3, 10), day(2024, 3, 9), cal);
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error(), "date_range(2024-03-10, 2024-03-09): the end is before the start");
}

TEST(PeriodFunction, UsesThePresets) {
  // The as_of day itself is left out: seven days before 10 March run from the 3rd to the 9th.
  auto got = period("last_n_days", day(2024, 3, 10), 7, Calendar{});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text(), "2024-03-03/2024-03-09");
  EXPECT_EQ(got->days(), 7);
}

}  // namespace
}  // namespace karvo_core::dates
