/*
 * Checks zone lookup, the offset at an instant and the mapping of local times back to offsets,
 * using the zone files installed on the system. Each test walks a table of cases and labels
 * failures with SCOPED_TRACE. The cases fall on both sides of the last explicit transition, so the
 * date library's lookup and the closing rule of the zone file are both exercised.
 */
#include "karvo-core/dates/time_zone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace karvo_core::dates {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Falling back to UTC after a failed lookup records the failure without dereferencing an empty
// result, so the remaining cases still run.
TimeZone zone(const char* name) {
  auto found = parse_tz(name);
  EXPECT_TRUE(found) << name;
  return found ? *found : TimeZone::utc();
}

TEST(ParseTz, TakesExactIanaNamesOnly) {
  for (const char* name : {"UTC", "Australia/Sydney", "America/New_York", "US/Eastern", "Etc/GMT+5"}) {
    SCOPED_TRACE(name);
    auto found = parse_tz(name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), name);
  }
  // Covers an empty name, wrong case, an unknown zone, relative and absolute paths, and a leading
  // space.
  for (const char* name : {"", "utc", "Mars/Olympus", "../zoneinfo/UTC", "/usr/share/zoneinfo/UTC", " UTC"}) {
    SCOPED_TRACE(name);
    auto found = parse_tz(name);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), fmt::format("`{}` isn't a timezone; use an IANA name such as `UTC` or "
                                         "`Australia/Sydney`",
                                         name));
  }
}

// Offsets past the last explicit transition in the zone files (about 2037) come from
// each file's closing rule; the expected values are those of python's zoneinfo.
TEST(TimeZone, OffsetsBeforeAndAfterTheExplicitTransitions) {
  // The hour is in UTC, not local time. London on 31 October 2100 is checked at 00:00 UTC, an hour
  // before the clocks go back, so BST still holds.
  const struct {
    const char* zone;
    date::sys_days day;
    hours hour;
    seconds offset;
    const char* abbrev;
  } cases[] = {
      {"Australia/Sydney", date::year{2024} / 1 / 15, hours{1}, hours{11}, "AEDT"},
      {"Australia/Sydney", date::year{2024} / 7 / 15, hours{1}, hours{10}, "AEST"},
      {"Australia/Sydney", date::year{2040} / 1 / 15, hours{1}, hours{11}, "AEDT"},
      {"Australia/Sydney", date::year{2040} / 7 / 15, hours{1}, hours{10}, "AEST"},
      {"Europe/London", date::year{2100} / 10 / 31, hours{0}, hours{1}, "BST"},
      {"Europe/London", date::year{2100} / 12 / 1, hours{0}, hours{0}, "GMT"},
      {"America/New_York", date::year{2050} / 7 / 1, hours{12}, hours{-4}, "EDT"},
      {"Australia/Sydney", date::year{1890} / 1 / 1, hours{0}, hours{10} + minutes{4} + seconds{52}, "LMT"},
      {"UTC", date::year{2024} / 7 / 1, hours{0}, hours{0}, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.zone, date::format("%F", c.day)));
    auto info = zone(c.zone).info(Instant{c.day + c.hour});
    EXPECT_EQ(info.offset, c.offset);
    EXPECT_EQ(info.abbrev, c.abbrev);
  }
}

TEST(TimeZone, ResolvesGapsAndFoldsOfLocalTimes) {
  using R = LocalResolution::Result;
  // New York on 3 November 2024 passes 01:30 twice, first at -4 (05:30 UTC) and then at -5 (06:30
  // UTC), while 02:30 comes once. In São Paulo the gap starts at midnight, so that day has no
  // 00:00.
  const struct {
    const char* zone;
    date::year_month_day day;
    minutes time;
    R result;
    seconds first, second, before;
  } cases[] = {
      {"America/New_York", date::year{2024} / 3 / 10, hours{2} + minutes{30}, R::Gap, {}, {}, hours{-5}},
      {"America/New_York", date::year{2024} / 11 / 3, hours{1} + minutes{30}, R::Fold, hours{-4}, hours{-5}, {}},
      {"America/New_York", date::year{2024} / 11 / 3, hours{2} + minutes{30}, R::Unique, hours{-5}, {}, {}},
      {"America/New_York", date::year{2050} / 3 / 13, hours{2} + minutes{30}, R::Gap, {}, {}, hours{-5}},
      {"America/New_York", date::year{2050} / 11 / 6, hours{1} + minutes{30}, R::Fold, hours{-4}, hours{-5}, {}},
      {"Australia/Sydney", date::year{2040} / 10 / 7, hours{2} + minutes{30}, R::Gap, {}, {}, hours{10}},
      {"Australia/Sydney", date::year{2040} / 4 / 1, hours{2} + minutes{30}, R::Fold, hours{11}, hours{10}, {}},
      {"Australia/Sydney", date::year{2040} / 4 / 1, hours{3} + minutes{30}, R::Unique, hours{10}, {}, {}},
      {"America/Sao_Paulo", date::year{2018} / 11 / 4, minutes{0}, R::Gap, {}, {}, hours{-3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.zone, date::format("%F", c.day)));
    auto found = zone(c.zone).resolve(LocalTime{date::local_days{c.day} + c.time});
    // Which offsets carry meaning depends on the result, so a mismatch stops the test here.
    ASSERT_EQ(found.result, c.result);
    // A gap has no matching instant, so only the offset before it is compared.
    if (c.result == R::Gap) {
      EXPECT_EQ(found.before_offset, c.before);
      continue;
    }
    EXPECT_EQ(found.first_offset, c.first);
    if (c.result == R::Fold) {
      EXPECT_EQ(found.second_offset, c.second);
    }
  }
}

}  // namespace
}  // namespace karvo_core::dates
