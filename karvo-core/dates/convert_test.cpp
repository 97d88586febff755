/*
 * Checks how text becomes dates and instants, and which text is refused with which message.
 * Accepted date-times are parsed with a calendar for a named zone and compared through DateTime's
 * ISO text, so a wrong instant and a wrong zone both show up. The zones and days are picked for
 * their clock changes: a skipped hour, a repeated hour and a day without midnight. The last tests
 * cover the run date, today's date in a zone and the fallback to UTC.
 */
#include "karvo-core/dates/convert.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/dates/date_time.h"

namespace karvo_core::dates {
namespace {

PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

Calendar calendar(const char* zone) {
  auto tz = parse_tz(zone);
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value; UTC stands in so that the test can go on.
  EXPECT_TRUE(tz) << zone;
  return Calendar{tz ? *tz : TimeZone::utc(), WeekStart::Monday, WeekNumbering::Iso};
}

TEST(ToDate, ReadsDashedCompactAndPrefixedForms) {
  const struct {
    const char* text;
    PlainDate expected;
  } cases[] = {
      {"2024-03-15", day(2024, 3, 15)},
      {"20240315", day(2024, 3, 15)},
      {"  2024-03-15\t", day(2024, 3, 15)},
      {"2024-03-15T10:00:00", day(2024, 3, 15)},
      {"2024-03-15 and more", day(2024, 3, 15)},
      {"2024-03-15x", day(2024, 3, 15)},
      {"2024-3-5", day(2024, 3, 5)},
      {"2024-02-29", day(2024, 2, 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = to_date(c.text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(ToDate, RefusesWhatIsntADate) {
  // "2024-03-1\xc3\xa9": byte 10 falls inside a character, so no ten-byte prefix is read.
  for (const char* text : {"15/03/2024", "2023-02-29", "2024-13-01", "", "   ", "2024-03-1\xc3\xa9", "tomorrow",
                           "202403", "2024-03-\xc3\xa9"}) {
    SCOPED_TRACE(text);
    // "202403" fails because year and month use up its digits and none are left for the day.
    // "2024-03-\xc3\xa9" is exactly ten bytes, so its prefix is read, but no day is found.
    auto got = to_date(text);
    ASSERT_FALSE(got);
    // The message quotes the text untrimmed, so "   " keeps its three blanks.
    EXPECT_EQ(got.error(), fmt::format("`{}` isn't a date; use `YYYY-MM-DD`", text));
  }
  EXPECT_EQ(not_a_date("20240315"), "`20240315` isn't a date; use `YYYY-MM-DD`");
}

// Expected instants checked against python's zoneinfo.
TEST(ToDatetime, ReadsEachForm) {
  const struct {
    const char* zone;
    const char* text;
    const char* iso;
  } cases[] = {
      {"Australia/Sydney", "2024-03-15T10:00:00Z", "2024-03-15T21:00:00+11:00"},
      {"Australia/Sydney", "2024-03-15t10:00:00.5z", "2024-03-15T21:00:00.500000+11:00"},
      {"Australia/Sydney", "2024-03-15T10:00:00+05:30", "2024-03-15T15:30:00+11:00"},
      {"Australia/Sydney", "2024-03-15 10:00:00.123456789+00:00", "2024-03-15T21:00:00.123456+11:00"},
      {"Australia/Sydney", "2024-03-15 10:00:00 -0100", "2024-03-15T22:00:00+11:00"},
      {"Australia/Sydney", "2024-03-15 10:00+01:00", "2024-03-15T20:00:00+11:00"},
      {"Australia/Sydney", "2024-03-15 10:00:00.25", "2024-03-15T10:00:00.250000+11:00"},
      {"Australia/Sydney", "2024-03-15T10:00:00", "2024-03-15T10:00:00+11:00"},
      {"Australia/Sydney", "2024-03-15 10:00", "2024-03-15T10:00:00+11:00"},
      {"Australia/Sydney", "2024-03-15T10:00", "2024-03-15T10:00:00+11:00"},
      {"Australia/Sydney", " 2024-03-15 ", "2024-03-15T00:00:00+11:00"},
      {"America/Sao_Paulo", "2018-11-04", "2018-11-04T01:00:00-02:00"},  // a date alone starts its day
      {"America/New_York", "2024-11-03 01:30", "2024-11-03T01:30:00-04:00"},  // a fold: the earlier
      {"America/New_York", "2024-03-10T03:00:00", "2024-03-10T03:00:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cal = calendar(c.zone);
    auto got = to_datetime(c.text, cal);
    ASSERT_TRUE(got) << got.error();
    // The offset in the text is the zone's, not the input's: 10:00:00 -0100 is 11:00 UTC and comes
    // out as 22:00+11:00.
    EXPECT_EQ(DateTime(*got, cal).iso(), c.iso);
  }
}

TEST(ToDatetime, RefusesGapsAndOtherText) {
  auto cal = calendar("America/New_York");
  // The refusals come from different steps: 02:30 falls in New York's spring gap, 25:00 reads as a
  // time but fails the hour check, "10" lacks its minutes, and +25:00 is no valid offset.
  for (const char* text : {"2024-03-10 02:30", "2024-03-10T02:00:00", "2024-03-15 25:00", "2024-02-30 10:00",
                           "15/03/2024 10:00", "2024-03-15 10", "2024-03-15T10:00:00+25:00", "now", ""}) {
    SCOPED_TRACE(text);
    auto got = to_datetime(text, cal);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), fmt::format("`{}` isn't a date and time; use `YYYY-MM-DD HH:MM:SS`, optionally with an "
                                       "offset",
                                       text));
  }
}

TEST(RunDate, ParsesTheEnvironmentFormAndFallsBackToToday) {
  EXPECT_EQ(parse_run_date("2024-03-15"), day(2024, 3, 15));
  EXPECT_FALSE(parse_run_date("20240315"));
  EXPECT_FALSE(parse_run_date("2024-02-30"));
  EXPECT_FALSE(parse_run_date(""));
  // 2024-03-15T20:00Z is already the 16th in Sydney.
  Instant evening{date::sys_days{date::year{2024} / 3 / 15} + std::chrono::hours{20}};
  // 20:00 UTC plus 11 hours is 07:00 the next morning.
  EXPECT_EQ(today_in(calendar("Australia/Sydney").tz, evening), day(2024, 3, 16));
  EXPECT_EQ(today_in(TimeZone::utc(), evening), day(2024, 3, 15));
}

TEST(RunDate, ZoneOrUtc) {
  EXPECT_EQ(zone_or_utc(std::nullopt).name(), "UTC");
  EXPECT_EQ(zone_or_utc("Not/AZone").name(), "UTC");
  EXPECT_EQ(zone_or_utc("Europe/Paris").name(), "Europe/Paris");
}

}  // namespace
}  // namespace karvo_core::dates
