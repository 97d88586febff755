/*
 * Checks periods through their text form, "first/last", so one string covers both ends of a range.
 * The Period tests build ranges directly and shift them, including at the edges of the supported
 * dates. The Preset tests go through the names, with a fixed as_of date in each row so that the
 * results don't depend on the clock. Most expectations sit in tables, and a trace naming the row's
 * kind or preset is attached to its failures.
 */
#include "karvo-core/dates/period.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/dates/date.h"
#include "karvo-core/dates/date_time.h"

namespace karvo_core::dates {
namespace {

// Builds the date without checking that it exists, so rows must use real calendar days.
PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

// A calendar whose offset differs from UTC, so a test can tell local midnight from UTC midnight.
Calendar sydney(WeekStart start = WeekStart::Monday) {
  auto tz = parse_tz("Australia/Sydney");
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed lookup is recorded
  // here and the UTC fallback below avoids reading an empty result.
  EXPECT_TRUE(tz);
  return Calendar{tz ? *tz : TimeZone::utc(), start, WeekNumbering::Iso};
}

// The rows cover a leap and a common February, a week that crosses into the next year, and a Days
// count of 1, where both ends are the same day.
TEST(Period, OfSetsTheLastDayByKind) {
  Calendar cal;
  const struct {
    Kind kind;
    PlainDate first;
    const char* text;
  } cases[] = {
      {{Unit::Day}, day(2024, 2, 29), "2024-02-29/2024-02-29"},
      {{Unit::Week}, day(2024, 12, 30), "2024-12-30/2025-01-05"},
      {{Unit::Month}, day(2024, 2, 1), "2024-02-01/2024-02-29"},
      {{Unit::Month}, day(2023, 2, 1), "2023-02-01/2023-02-28"},
      {{Unit::Quarter}, day(2024, 10, 1), "2024-10-01/2024-12-31"},
      {{Unit::Year}, day(2024, 1, 1), "2024-01-01/2024-12-31"},
      {Kind::days(7), day(2024, 3, 3), "2024-03-03/2024-03-09"},
      {Kind::days(1), day(2024, 3, 3), "2024-03-03/2024-03-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.debug());
    auto period = Period::of(c.kind, c.first, cal);
    ASSERT_TRUE(period);
    EXPECT_EQ(period->text(), c.text);
    EXPECT_EQ(period->kind(), c.kind);
  }
  // Each of these has no last day: a count of 0 covers nothing, two days from the maximum date run
  // past it, and a year from 32767-06-01 would end in 32768.
  EXPECT_FALSE(Period::of(Kind::days(0), day(2024, 1, 1), cal));
  EXPECT_FALSE(Period::of(Kind::days(2), max_date(), cal));
  EXPECT_FALSE(Period::of({Unit::Year}, day(32767, 6, 1), cal));
}

// A shifted period takes the length of its new place: January 2024 moves on to a February of 29
// days, while Days(7) keeps its 7 days in both directions.
TEST(Period, ShiftsByItsOwnLength) {
  Calendar cal;
  const struct {
    Kind kind;
    PlainDate first;
    const char* next;
    const char* prev;
  } cases[] = {
      {{Unit::Month}, day(2024, 1, 1), "2024-02-01/2024-02-29", "2023-12-01/2023-12-31"},
      {{Unit::Month}, day(2024, 3, 1), "2024-04-01/2024-04-30", "2024-02-01/2024-02-29"},
      {Kind::days(7), day(2024, 3, 10), "2024-03-17/2024-03-23", "2024-03-03/2024-03-09"},
      {{Unit::Week}, day(2024, 12, 30), "2025-01-06/2025-01-12", "2024-12-23/2024-12-29"},
      {{Unit::Quarter}, day(2024, 1, 1), "2024-04-01/2024-06-30", "2023-10-01/2023-12-31"},
      {{Unit::Year}, day(2024, 1, 1), "2025-01-01/2025-12-31", "2023-01-01/2023-12-31"},
      {{Unit::Day}, day(2024, 1, 1), "2024-01-02/2024-01-02", "2023-12-31/2023-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.debug());
    auto period = Period::of(c.kind, c.first, cal);
    // The assertions come before the dereferences below, since reading an empty optional would be
    // undefined behaviour.
    ASSERT_TRUE(period);
    ASSERT_TRUE(period->next());
    ASSERT_TRUE(period->prev());
    EXPECT_EQ(period->next()->text(), c.next);
    EXPECT_EQ(period->prev()->text(), c.prev);
    // The kind has to survive the shift, or a second shift would move by a different length.
    EXPECT_EQ(period->next()->kind(), c.kind);
  }
  // At either end of the supported range there is no neighbour, and the shift gives none instead
  // of wrapping or clamping.
  EXPECT_FALSE(Period::of({Unit::Day}, max_date(), cal)->next());
  EXPECT_FALSE(Period::of({Unit::Month}, min_date(), cal)->prev());
}

TEST(Period, Attributes) {
  auto cal = sydney();
  auto period = Period::over(day(2024, 1, 1), day(2024, 3, 31), cal);
  EXPECT_EQ(period.text(), "2024-01-01/2024-03-31");
  // Both ends count: 31 + 29 + 31 days for January to March 2024.
  EXPECT_EQ(period.days(), 91);
  EXPECT_EQ(period.kind(), Kind::days(91));
  // The start is midnight in Sydney, which is on daylight saving time at +11:00 on both dates.
  EXPECT_EQ(period.start().iso(), "2024-01-01T00:00:00+11:00");
  // The end is the last microsecond of the last day, not midnight of the day after.
  EXPECT_EQ(period.end().iso(), "2024-03-31T23:59:59.999999+11:00");
  EXPECT_EQ(period.first_day().text(), "2024-01-01");
  EXPECT_EQ(period.last_day().text(), "2024-03-31");
  // Dates taken from a period carry its calendar along, time zone included.
  EXPECT_EQ(period.first_day().cal().tz.name(), "Australia/Sydney");
  EXPECT_EQ(period.debug(),
            "Period { kind: Days(91), first: 2024-01-01, last: 2024-03-31, cal: Calendar { tz: Australia/Sydney, "
            "week_start: Monday, numbering: Iso } }");
}

// 2024-03-17 is a Sunday, so it closes a week that starts on Monday but opens one that starts on
// Sunday. The to-date rows on the first day of their month or quarter give Days(1), and "ytd" on 1
// February counts 31 + 1 = 32 days. Two months before March 2024 make 31 + 29 = 60 days.
TEST(Preset, NamedPeriods) {
  const struct {
    const char* name;
    PlainDate as_of;
    std::optional<std::int64_t> n;
    WeekStart start;
    const char* text;
    const char* kind;
  } cases[] = {
      {"today", day(2024, 3, 15), {}, WeekStart::Monday, "2024-03-15/2024-03-15", "Day"},
      {"yesterday", day(2024, 1, 1), {}, WeekStart::Monday, "2023-12-31/2023-12-31", "Day"},
      {"this_week", day(2024, 3, 17), {}, WeekStart::Monday, "2024-03-11/2024-03-17", "Week"},
      {"this_week", day(2024, 3, 17), {}, WeekStart::Sunday, "2024-03-17/2024-03-23", "Week"},
      {"last_week", day(2024, 3, 17), {}, WeekStart::Sunday, "2024-03-10/2024-03-16", "Week"},
      {"this_month", day(2024, 1, 31), {}, WeekStart::Monday, "2024-01-01/2024-01-31", "Month"},
      {"last_month", day(2024, 3, 31), {}, WeekStart::Monday, "2024-02-01/2024-02-29", "Month"},
      {"mtd", day(2024, 3, 1), {}, WeekStart::Monday, "2024-03-01/2024-03-01", "Days(1)"},
      {"mtd", day(2024, 3, 15), {}, WeekStart::Monday, "2024-03-01/2024-03-15", "Days(15)"},
      {"this_quarter", day(2024, 5, 20), {}, WeekStart::Monday, "2024-04-01/2024-06-30", "Quarter"},
      {"last_quarter", day(2024, 2, 15), {}, WeekStart::Monday, "2023-10-01/2023-12-31", "Quarter"},
      {"qtd", day(2024, 4, 1), {}, WeekStart::Monday, "2024-04-01/2024-04-01", "Days(1)"},
      {"this_year", day(2024, 6, 1), {}, WeekStart::Monday, "2024-01-01/2024-12-31", "Year"},
      {"last_year", day(2024, 6, 1), {}, WeekStart::Monday, "2023-01-01/2023-12-31", "Year"},
      {"ytd", day(2024, 2, 1), {}, WeekStart::Monday, "2024-01-01/2024-02-01", "Days(32)"},
      {"last_n_days", day(2024, 3, 10), 7, WeekStart::Monday, "2024-03-03/2024-03-09", "Days(7)"},
      {"last_n_months", day(2024, 3, 15), 2, WeekStart::Monday, "2024-01-01/2024-02-29", "Days(60)"},
      {"last_n_months", day(2024, 1, 20), 1, WeekStart::Monday, "2023-12-01/2023-12-31", "Days(31)"},
      {"today", day(2024, 3, 15), 5, WeekStart::Monday, "2024-03-15/2024-03-15", "Day"},  // n ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, iso_text(c.as_of)));
    // The week start comes from the row; the zone plays no part in which dates a preset covers.
    auto period = preset(c.name, c.as_of, c.n, Calendar{TimeZone::utc(), c.start, WeekNumbering::Iso});
    // Streams the error text, so an unexpected refusal shows its reason.
    ASSERT_TRUE(period) << period.error();
    EXPECT_EQ(period->text(), c.text);
    EXPECT_EQ(period->kind().debug(), c.kind);
  }
}

// Covers the three ways to fail: an unknown name, a missing or non-positive n, and a date outside
// the range. A count of 2^40 fits in the integer but lies far beyond the supported dates, so it
// must fail as a date and not as a bad n.
TEST(Preset, Errors) {
  // Builds the expected message from the name, which appears in it twice.
  const auto needs_n = [](const char* name) {
    return fmt::format("period('{}') needs a positive `n`, e.g. period('{}', n=7)", name, name);
  };
  const struct {
    const char* name;
    PlainDate as_of;
    std::optional<std::int64_t> n;
    std::string error;
  } cases[] = {
      {"last_n_days", day(2024, 3, 10), 0, needs_n("last_n_days")},
      {"last_n_days", day(2024, 3, 10), -3, needs_n("last_n_days")},
      {"last_n_months", day(2024, 3, 10), {}, needs_n("last_n_months")},
      {"Today", day(2024, 3, 10), {}, "period('Today'): unknown period; use one of today, yesterday, this_week, "
                                      "last_week, this_month, last_month, mtd, this_quarter, last_quarter, qtd, "
                                      "this_year, last_year, ytd, last_n_days, last_n_months"},
      {"yesterday", min_date(), {}, "date out of range"},
      {"last_n_days", day(2024, 3, 10), std::int64_t{1} << 40, "date out of range"},
      {"last_n_months", day(2024, 3, 10), std::int64_t{1} << 40, "date out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto period = preset(c.name, c.as_of, c.n, Calendar{});
    ASSERT_FALSE(period);
    EXPECT_EQ(period.error(), c.error);
  }
}

}  // namespace
}  // namespace karvo_core::dates
