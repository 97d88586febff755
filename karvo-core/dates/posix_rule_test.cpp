/*
 * Parses TZ strings and compares the offset and abbreviation at chosen UTC instants, mostly in
 * pairs one second apart around a transition. A second test lists strings that the parser must
 * refuse as a whole. Local-time resolution isn't exercised here.
 */
#include "karvo-core/dates/posix_rule.h"

#include <gtest/gtest.h>

namespace karvo_core::dates {
namespace {

// Takes UTC fields, so a row's instant doesn't depend on the rule it tests.
date::sys_seconds utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours{h} + std::chrono::minutes{min} +
         std::chrono::seconds{s};
}

// Expected offsets are glibc's reading of the same TZ strings.
TEST(PosixRule, OffsetsOnEitherSideOfEachTransition) {
  const struct {
    const char* rule;
    date::sys_seconds at;
    long offset;
    const char* abbrev;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", utc(2050, 7, 1, 12, 0, 0), -14400, "EDT"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2050, 1, 1, 12, 0, 0), -18000, "EST"},
      // Transition times before midnight and quoted abbreviations.
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2050, 3, 27, 0, 59, 59), -10800, "-03"},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2050, 3, 27, 1, 0, 0), -7200, "-02"},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2050, 10, 30, 0, 59, 59), -7200, "-02"},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2050, 10, 30, 1, 0, 0), -10800, "-03"},
      // Jn never counts 29 February; n does.
      {"AAA-1BBB,J60/2,J300/2", utc(2048, 3, 1, 0, 59, 59), 3600, "AAA"},
      {"AAA-1BBB,J60/2,J300/2", utc(2048, 3, 1, 1, 0, 0), 7200, "BBB"},
      {"AAA-1BBB,J60/2,J300/2", utc(2047, 3, 1, 1, 0, 0), 7200, "BBB"},
      {"AAA-1BBB,J60/2,J300/2", utc(2048, 10, 26, 23, 59, 59), 7200, "BBB"},
      {"AAA-1BBB,J60/2,J300/2", utc(2048, 10, 27, 0, 0, 0), 3600, "AAA"},
      {"AAA-1BBB,59/2,299/2", utc(2048, 2, 29, 0, 59, 59), 3600, "AAA"},
      {"AAA-1BBB,59/2,299/2", utc(2048, 2, 29, 1, 0, 0), 7200, "BBB"},
      {"AAA-1BBB,59/2,299/2", utc(2048, 10, 25, 23, 59, 59), 7200, "BBB"},
      {"AAA-1BBB,59/2,299/2", utc(2048, 10, 26, 0, 0, 0), 3600, "AAA"},
      // Southern hemisphere, explicit DST offset with minutes.
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2050, 1, 1, 0, 0, 0), 39600, "+11"},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2050, 7, 1, 0, 0, 0), 37800, "+1030"},
      {"AAA3", utc(2050, 6, 1, 0, 0, 0), -10800, "AAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto rule = parse_posix_rule(c.rule);
    // Stops the test before the empty rule would be dereferenced.
    ASSERT_TRUE(rule);
    auto info = rule->info(c.at);
    EXPECT_EQ(info.offset.count(), c.offset);
    EXPECT_EQ(info.abbrev, c.abbrev);
  }
}

// Each string breaks one requirement, among them a name of three letters, a closed quote, both
// transitions, month, week and day limits, and nothing after the end.
TEST(PosixRule, RefusesWhatItCantRead) {
  for (const char* text : {"", "A1", "AAA", "<AAA3", "AAA3BBB", "AAA3BBB,M13.1.0,M1.1.0", "AAA3BBB,M3.6.0,M10.1.0",
                           "AAA3BBB,M3.1.7,M10.1.0", "AAA3BBB,J0,J100", "AAA3BBB,366,100", "AAA3BBB,M3.2.0",
                           "AAA3BBB,M3.2.0,M11.1.0x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_posix_rule(text));
  }
}

}  // namespace
}  // namespace karvo_core::dates
