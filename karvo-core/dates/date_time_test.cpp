/*
 * Checks DateTime through values parsed from text: its attributes, zone changes, arithmetic across
 * clock changes, range errors and formatting. The helper at() builds each value, using one zone
 * for both the parsing and the calendar, so a later difference between the two comes from utc() or
 * tz(). The larger tests loop over tables of cases and compare whole strings, which pins the
 * offset as well as the clock time.
 */
#include "karvo-core/dates/date_time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "karvo-core/dates/convert.h"

namespace karvo_core::dates {
namespace {

// An unknown zone is recorded as a failure and UTC stands in, so the test goes on without
// dereferencing an empty result.
Calendar calendar(const char* zone) {
  auto tz = parse_tz(zone);
  EXPECT_TRUE(tz) << zone;
  return Calendar{tz ? *tz : TimeZone::utc(), WeekStart::Monday, WeekNumbering::Iso};
}

// Text with an offset is converted to the zone, while text without one is read as that zone's
// local time. If parsing fails, the start of a default day fills in after the failure is recorded.
DateTime at(const char* text, const char* zone) {
  auto cal = calendar(zone);
  auto t = to_datetime(text, cal);
  EXPECT_TRUE(t) << text;
  return DateTime(t ? *t : cal.start_of(PlainDate{}), cal);
}

TEST(DateTime, Attributes) {
  // Sydney is at +11:00 on this date, so 10:00 UTC reads 21:00 on the same day. The quarter second
  // makes the text forms print six digits, and unix() drops it while unix_ms() keeps 250.
  auto t = at("2024-03-15T10:00:00.25Z", "Australia/Sydney");
  EXPECT_EQ(t.text(), "2024-03-15 21:00:00.250000");
  EXPECT_EQ(t.year(), 2024);
  EXPECT_EQ(t.month(), 3u);
  EXPECT_EQ(t.day(), 15u);
  EXPECT_EQ(t.hour(), 21u);
  EXPECT_EQ(t.minute(), 0u);
  EXPECT_EQ(t.second(), 0u);
  EXPECT_EQ(t.date().text(), "2024-03-15");
  EXPECT_EQ(t.time(), "21:00:00.250000");
  EXPECT_EQ(t.iso(), "2024-03-15T21:00:00.250000+11:00");
  EXPECT_EQ(t.offset(), "+11:00");
  EXPECT_EQ(t.timezone(), "Australia/Sydney");
  EXPECT_EQ(t.unix(), 1710496800);
  EXPECT_EQ(t.unix_ms(), 1710496800250);
  EXPECT_EQ(t.utc().text(), "2024-03-15 10:00:00.250000");
  EXPECT_EQ(t.utc().timezone(), "UTC");
  EXPECT_EQ(t.utc().cal().tz.name(), "Australia/Sydney");  // the calendar stays
  EXPECT_EQ(t.debug(),
            "DateTime { t: 2024-03-15T21:00:00.250000+11:00 Australia/Sydney, cal: Calendar { tz: Australia/Sydney, "
            "week_start: Monday, numbering: Iso } }");

  // With no offset in the text, 08:30 is New York time, and -04:00 shows that daylight saving
  // already applies. A whole second leaves the fraction out.
  auto whole = at("2024-03-15 08:30", "America/New_York");
  EXPECT_EQ(whole.text(), "2024-03-15 08:30:00");
  EXPECT_EQ(whole.time(), "08:30:00");
  EXPECT_EQ(whole.iso(), "2024-03-15T08:30:00-04:00");
  EXPECT_EQ(whole.offset(), "-04:00");
}

TEST(DateTime, OffsetsWithSecondsAndBeforeTheEpoch) {
  auto lmt = at("1890-01-01 00:00", "Australia/Sydney");
  // The offset is 36292 seconds: 10 hours, 4 minutes and 52 seconds, so offset() adds its third
  // part.
  EXPECT_EQ(lmt.offset(), "+10:04:52");
  EXPECT_EQ(lmt.iso(), "1890-01-01T00:00:00+10:05");  // %:z rounds to the minute
  auto before = at("1969-12-31T23:59:59.5Z", "UTC");
  EXPECT_EQ(before.unix(), -1);
  EXPECT_EQ(before.unix_ms(), -500);
  // A negative offset with odd minutes shows that the sign isn't repeated on the minutes.
  EXPECT_EQ(at("2024-03-15 10:00", "America/St_Johns").offset(), "-02:30");
}

TEST(DateTime, Tz) {
  auto t = at("2024-03-15 21:00", "Australia/Sydney");
  auto moved = t.tz("America/New_York");
  ASSERT_TRUE(moved);
  // 21:00 at +11:00 is 10:00 UTC, which is 06:00 at -04:00.
  EXPECT_EQ(moved->text(), "2024-03-15 06:00:00");
  EXPECT_EQ(moved->unix(), t.unix());
  EXPECT_EQ(moved->cal().tz.name(), "Australia/Sydney");
  auto bad = t.tz("Mars/Olympus");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "`Mars/Olympus` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`");
}

// Expected values checked against python's zoneinfo.
TEST(DateTime, AddAcrossDaylightSavingChanges) {
  // Results are compared as iso() text because the offset is what tells the two 01:30s of a fold
  // apart.
  const struct {
    const char* zone;
    const char* from;
    DateOffset dates;
    TimeOffset times;
    const char* expected;
  } cases[] = {
      // 01:30 in the first hour of the fold: an hour later the clock reads 01:30 again.
      {"America/New_York", "2024-11-03 01:30", {}, {.hours = 1}, "2024-11-03T01:30:00-05:00"},
      {"America/New_York", "2024-11-03 01:30", {.days = 1}, {}, "2024-11-04T01:30:00-05:00"},
      // Landing in a fold keeps the offset the value had.
      {"America/New_York", "2024-11-02 01:30", {.days = 1}, {}, "2024-11-03T01:30:00-04:00"},
      {"America/New_York", "2024-11-04T01:30:00-05:00", {.days = -1}, {}, "2024-11-03T01:30:00-05:00"},
      // Landing in a gap reads the wall-clock time with the old offset.
      {"America/New_York", "2024-03-09 02:30", {.days = 1}, {}, "2024-03-10T03:30:00-04:00"},
      {"America/New_York", "2024-03-10 01:30", {}, {.minutes = 60}, "2024-03-10T03:30:00-04:00"},
      {"Australia/Sydney", "2024-01-31 12:00", {.months = 1}, {}, "2024-02-29T12:00:00+11:00"},
      {"Australia/Sydney", "2024-03-31 12:00", {.years = 1, .days = 1}, {.seconds = -1}, "2025-04-01T11:59:59+11:00"},
      {"UTC", "2024-03-15 00:00", {.weeks = 1}, {.hours = -1}, "2024-03-21T23:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.zone, c.from));
    auto moved = at(c.from, c.zone).add(c.dates, c.times);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->iso(), c.expected);
  }
}

TEST(DateTime, AddOutOfRange) {
  auto t = at("2024-03-15 21:00", "UTC");
  // The cases stop at different guards. The largest hours and years, and 2^50 seconds, overflow 64
  // bits when multiplied; 40000 years fits as 480000 months but passes the last supported year;
  // the last case fits as microseconds and fails the final range check.
  const struct {
    DateOffset dates;
    TimeOffset times;
  } cases[] = {
      {{.years = 40000}, {}},
      {{}, {.hours = std::numeric_limits<std::int64_t>::max()}},
      {{}, {.seconds = std::int64_t{1} << 50}},
      {{.years = std::numeric_limits<std::int64_t>::max()}, {}},
      {{}, {.hours = 24 * 366 * 40000}},
  };
  for (const auto& c : cases) {
    auto moved = t.add(c.dates, c.times);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "date out of range");
  }
}

TEST(DateTime, Format) {
  // The fraction starts with a zero and has six digits, so the table shows leading zeros kept,
  // %.3f cut to .012 and %9f padded to nine digits. The local 08:04:09 is 21:04:09 UTC on the day
  // before, which %s counts from.
  auto t = at("2024-03-05T08:04:09.012345+11:00", "Australia/Sydney");
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2024-03-05 08:04:09"},
      {"%Y-%m-%dT%H:%M:%S%.f%:z", "2024-03-05T08:04:09.012345+11:00"},
      {"%6f|%.6f|%.3f|%3f|%9f|%f", "012345|.012345|.012|012|012345000|012345000"},
      {"%z %::z %:::z %Z", "+1100 +11:00:00 +11 AEDT"},
      {"%s", "1709586249"},
      {"%I:%M %p %P|%l|%k", "08:04 AM am| 8| 8"},
      {"%c", "Tue Mar  5 08:04:09 2024"},
      {"%+", "2024-03-05T08:04:09.012345+11:00"},
      {"%T %R %X %r", "08:04:09 08:04 08:04:09 08:04:09 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto text = t.format(c.pattern);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
  // With a zero fraction %.f writes nothing, not even the dot, so the text begins with the
  // separator.
  EXPECT_EQ(*at("2024-03-05 08:04:09", "UTC").format("%.f|%+"), "|2024-03-05T08:04:09+00:00");
  // One unknown specifier fails the whole call, so the valid %H before it yields no partial text.
  auto bad = t.format("%H %Q");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid date format string");
}

}  // namespace
}  // namespace karvo_core::dates
