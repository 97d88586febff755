/*
 * Checks Date's attributes, moves and text forms against fixed tables, mostly as ISO text so that
 * a failure shows the dates involved. Week results are run under both week starts and both
 * numberings, because the same day gets different answers. Other tests sit on the first and last
 * supported dates, where a step outwards must give none, while the day itself must still work in
 * zones with different rules. Additions and format patterns are tested for what they refuse as
 * well as for what they give.
 */
#include "karvo-core/dates/date.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "karvo-core/dates/date_time.h"

namespace karvo_core::dates {
namespace {

PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

// Takes the week settings as well as the zone, since week numbers depend on both of them. An
// unknown zone is recorded as a failure and UTC is used, so the helper can still return a
// calendar.
Calendar calendar(const char* zone, WeekStart start, WeekNumbering numbering) {
  auto tz = parse_tz(zone);
  EXPECT_TRUE(tz) << zone;
  return Calendar{tz ? *tz : TimeZone::utc(), start, numbering};
}

TEST(Date, NumberAttributes) {
  // Sunday 2023-01-01 shows the difference in numbering: ISO puts it in week 52 of 2022, US in
  // week 1 of 2023. Its weekday is 7 in both rows, even where the week starts on Sunday.
  const struct {
    PlainDate in;
    WeekStart start;
    WeekNumbering numbering;
    std::int32_t year;
    std::uint32_t month, day, quarter, week;
    std::int32_t week_year;
    std::uint32_t weekday, day_of_year, days_in_month;
  } cases[] = {
      {day(2024, 3, 15), WeekStart::Monday, WeekNumbering::Iso, 2024, 3, 15, 1, 11, 2024, 5, 75, 31},
      {day(2023, 1, 1), WeekStart::Monday, WeekNumbering::Iso, 2023, 1, 1, 1, 52, 2022, 7, 1, 31},
      {day(2023, 1, 1), WeekStart::Sunday, WeekNumbering::Us, 2023, 1, 1, 1, 1, 2023, 7, 1, 31},
      {day(2024, 2, 10), WeekStart::Sunday, WeekNumbering::Iso, 2024, 2, 10, 1, 6, 2024, 6, 41, 29},
      {day(2023, 2, 10), WeekStart::Monday, WeekNumbering::Iso, 2023, 2, 10, 1, 6, 2023, 5, 41, 28},
      {day(2024, 12, 31), WeekStart::Monday, WeekNumbering::Iso, 2024, 12, 31, 4, 1, 2025, 2, 366, 31},
      {day(2024, 12, 31), WeekStart::Monday, WeekNumbering::Us, 2024, 12, 31, 4, 53, 2024, 2, 366, 31},
      {day(2024, 9, 30), WeekStart::Monday, WeekNumbering::Iso, 2024, 9, 30, 3, 40, 2024, 1, 274, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(iso_text(c.in));
    Date d(c.in, calendar("UTC", c.start, c.numbering));
    EXPECT_EQ(d.year(), c.year);
    EXPECT_EQ(d.month(), c.month);
    EXPECT_EQ(d.day(), c.day);
    EXPECT_EQ(d.quarter(), c.quarter);
    EXPECT_EQ(d.week(), c.week);
    EXPECT_EQ(d.week_year(), c.week_year);
    EXPECT_EQ(d.weekday(), c.weekday);
    EXPECT_EQ(d.day_of_year(), c.day_of_year);
    EXPECT_EQ(d.days_in_month(), c.days_in_month);
  }
}

TEST(Date, NeighbouringDatesAndPeriods) {
  // With weeks from Sunday, a Monday lies one day into its week, so the week of 2024-01-01 starts
  // in the year before.
  auto cal = calendar("UTC", WeekStart::Sunday, WeekNumbering::Us);
  Date d(day(2024, 1, 1), cal);  // a Monday
  // Holding each result as an optional lets the attributes that can't fail share a table with
  // those that can.
  const struct {
    const char* name;
    std::optional<Date> got;
    const char* expected;
  } dates[] = {
      {"prev_day", d.prev_day(), "2023-12-31"},       {"next_day", d.next_day(), "2024-01-02"},
      {"week_start", d.week_start(), "2023-12-31"},   {"week_end", d.week_end(), "2024-01-06"},
      {"month_start", d.month_start(), "2024-01-01"}, {"month_end", d.month_end(), "2024-01-31"},
      {"quarter_start", d.quarter_start(), "2024-01-01"}, {"quarter_end", d.quarter_end(), "2024-03-31"},
      {"year_start", d.year_start(), "2024-01-01"},   {"year_end", d.year_end(), "2024-12-31"},
      {"date", d.date(), "2024-01-01"},
  };
  for (const auto& c : dates) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got);
    EXPECT_EQ(c.got->text(), c.expected);
    // Equality between dates looks at the day alone, so the calendar has to be checked separately.
    EXPECT_EQ(c.got->cal().week_start, WeekStart::Sunday);
  }
  const struct {
    const char* name;
    std::optional<Period> got;
    const char* expected;
  } periods[] = {
      {"this_week", d.this_week(), "2023-12-31/2024-01-06"},
      {"prev_week", d.prev_week(), "2023-12-24/2023-12-30"},
      {"next_week", d.next_week(), "2024-01-07/2024-01-13"},
      {"this_month", d.this_month(), "2024-01-01/2024-01-31"},
      {"prev_month", d.prev_month(), "2023-12-01/2023-12-31"},
      {"next_month", d.next_month(), "2024-02-01/2024-02-29"},
      {"this_quarter", d.this_quarter(), "2024-01-01/2024-03-31"},
      {"prev_quarter", d.prev_quarter(), "2023-10-01/2023-12-31"},
      {"next_quarter", d.next_quarter(), "2024-04-01/2024-06-30"},
      {"this_year", d.this_year(), "2024-01-01/2024-12-31"},
      {"prev_year", d.prev_year(), "2023-01-01/2023-12-31"},
      {"next_year", d.next_year(), "2025-01-01/2025-12-31"},
  };
  for (const auto& c : periods) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got);
    EXPECT_EQ(c.got->text(), c.expected);
  }
  // The range alone doesn't tell which unit a period was made from, so the kind is checked on its
  // own.
  EXPECT_EQ(d.this_week()->kind(), Kind{Unit::Week});
  EXPECT_EQ(d.next_quarter()->kind(), Kind{Unit::Quarter});
  EXPECT_EQ(d.as_period().text(), "2024-01-01/2024-01-01");
  EXPECT_EQ(d.as_period().kind(), Kind{Unit::Day});
}

TEST(Date, AttributesPastTheRangeAreNone) {
  Calendar cal;
  Date last(max_date(), cal);
  Date first(min_date(), cal);
  EXPECT_FALSE(last.next_day());
  EXPECT_FALSE(last.next_month());
  EXPECT_FALSE(last.next_year());
  EXPECT_TRUE(last.prev_day());
  EXPECT_FALSE(first.prev_day());
  EXPECT_FALSE(first.prev_month());
  // Whatever weekday the first date falls on, the previous week starts before it.
  EXPECT_FALSE(first.prev_week());
  EXPECT_TRUE(first.next_month());
}

// Every attribute of the first and last supported dates is computed without overflow,
// in zones with and without daylight saving (the sanitizers watch the arithmetic).
TEST(Date, RangeEdgesInEveryKindOfZone) {
  for (const char* zone : {"UTC", "Australia/Sydney", "America/New_York"}) {
    for (auto start : {WeekStart::Monday, WeekStart::Sunday}) {
      for (auto numbering : {WeekNumbering::Iso, WeekNumbering::Us}) {
        SCOPED_TRACE(fmt::format("{} {} {}", zone, debug_name(start), debug_name(numbering)));
        auto cal = calendar(zone, start, numbering);
        for (PlainDate edge : {min_date(), max_date()}) {
          Date d(edge, cal);
          EXPECT_GE(d.week(), 1u);
          // 54 is reachable in US numbering: a leap year whose January 1 is the last day of a week
          // has that day as week 1, then 52 full weeks make 365 days, and day 366 opens week 54.
          EXPECT_LE(d.week(), 54u);
          EXPECT_EQ(d.start().date(), d);
          EXPECT_EQ(d.end().date(), d);
          // 24 * 3600 - 1 seconds: the end lies in the day's last second, and no clock change
          // falls on these days.
          EXPECT_EQ(d.end().unix() - d.start().unix(), 86399);
          EXPECT_TRUE(d.format("%F %a %j %U %W %G %V %u %w %C %y"));
          EXPECT_TRUE(d.end().format("%+ %c %s %Z %z"));
          // These hold at both edges because the range begins on a January 1 and ends on a
          // December 31, so it cuts no year, quarter or month.
          EXPECT_TRUE(d.this_year());
          EXPECT_TRUE(d.this_quarter());
          EXPECT_TRUE(d.this_month());
        }
        // Years longer than four digits are written with a sign, the positive one included.
        EXPECT_EQ(Date(min_date(), cal).text(), "-32767-01-01");
        EXPECT_EQ(Date(max_date(), cal).text(), "+32767-12-31");
      }
    }
  }
}

TEST(Date, TextFormsAndInstants) {
  auto cal = calendar("Australia/Sydney", WeekStart::Monday, WeekNumbering::Iso);
  Date d(day(2024, 3, 5), cal);
  EXPECT_EQ(d.text(), "2024-03-05");
  EXPECT_EQ(d.iso(), "2024-03-05");
  EXPECT_EQ(d.yyyymmdd(), "20240305");
  EXPECT_EQ(d.ddmmyyyy(), "05032024");
  EXPECT_EQ(d.yyyy(), "2024");
  EXPECT_EQ(d.mm(), "03");
  EXPECT_EQ(d.dd(), "05");
  EXPECT_EQ(d.start().text(), "2024-03-05 00:00:00");
  EXPECT_EQ(d.end().text(), "2024-03-05 23:59:59.999999");
  EXPECT_EQ(d.start().offset(), "+11:00");
  // Midnight in Sydney at +11:00 is 13:00 UTC on the day before, so unix counts from the zone's
  // day and not from the UTC day.
  EXPECT_EQ(d.unix(), 1709557200);  // 2024-03-04T13:00:00Z
  EXPECT_EQ(d.unix_ms(), 1709557200000);
  EXPECT_EQ(d.debug(),
            "Date { d: 2024-03-05, cal: Calendar { tz: Australia/Sydney, week_start: Monday, numbering: Iso } }");
}

TEST(Date, Add) {
  Calendar cal;
  // Weeks and days are summed before the move: -2 weeks and 3 days are -14 + 3 = -11 days, from
  // March 15 to March 4. A leap day moved by one year is clamped to February 28.
  const struct {
    PlainDate in;
    DateOffset offset;
    const char* expected;
  } cases[] = {
      {day(2024, 1, 31), {.months = 1}, "2024-02-29"},
      {day(2024, 1, 31), {.years = 1, .months = 1}, "2025-02-28"},
      {day(2024, 1, 31), {.days = -31}, "2023-12-31"},
      {day(2024, 1, 31), {.months = 1, .days = 1}, "2024-03-01"},  // months first, then days
      {day(2024, 2, 29), {.years = 1}, "2025-02-28"},
      {day(2024, 3, 15), {.weeks = -2, .days = 3}, "2024-03-04"},
      {day(2024, 3, 15), {}, "2024-03-15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto moved = Date(c.in, cal).add(c.offset);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->text(), c.expected);
  }
  // The first two offsets fit in 64 bits and are refused for the date they lead to. The other four
  // overflow while being combined: the largest year count times 12, 12 plus the largest month
  // count, the smallest week count times 7, and 7 plus the largest day count.
  const DateOffset out_of_range[] = {
      {.years = 40000},
      {.days = -(std::int64_t{1} << 40)},
      {.years = std::numeric_limits<std::int64_t>::max()},
      {.years = 1, .months = std::numeric_limits<std::int64_t>::max()},
      {.weeks = std::numeric_limits<std::int64_t>::min()},
      {.weeks = 1, .days = std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& offset : out_of_range) {
    auto moved = Date(day(2024, 1, 31), cal).add(offset);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "date out of range");
  }
}

TEST(Date, Format) {
  Date d(day(2024, 3, 15), Calendar{});
  EXPECT_EQ(*d.format("%d.%m.%Y"), "15.03.2024");
  // A date has no time, zone or instant to write, so those items fail just as the unknown `%Q` and
  // the lone `%` do. One bad item is enough: "%d %M" gives no partial text.
  for (const char* pattern : {"%H", "%d %M", "%Q", "%", "%:z", "%s", "%.f"}) {
    SCOPED_TRACE(pattern);
    auto text = d.format(pattern);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "invalid date format string");
  }
}

}  // namespace
}  // namespace karvo_core::dates
