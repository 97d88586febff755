/*
 * Checks the exact text or error that `strftime` and `format_run_date` give for plain dates. `day`
 * builds a date, `fields_of` turns it into the fields a pattern may use, and the tables run many
 * patterns through that path. A plain date fills in no time or zone, so patterns asking for these
 * must be refused.
 */
#include "karvo-core/dates/strftime.h"

#include <gtest/gtest.h>

namespace karvo_core::dates {
namespace {

PlainDate day(int y, unsigned m, unsigned d) { return PlainDate{date::year{y} / m / d}; }

// A negative year is split by rounding down: year -1 gives century -1 and two-digit year 99, as -1
// * 100 + 99 = -1. 2023-01-01 is a Sunday, so ISO puts it in week 52 of 2022, while `%U` gives 01.
TEST(Strftime, DateSpecifiersAndPadding) {
  const struct {
    PlainDate in;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {day(2024, 3, 5), "%Y%m%d|%d%m%Y|%F", "20240305|05032024|2024-03-05"},
      {day(2024, 3, 5), "%-d/%-m|%_d|%e|%0e", "5/3| 5| 5|05"},
      {day(2024, 3, 5), "%a %A %b %h %B", "Tue Tuesday Mar Mar March"},
      {day(2024, 3, 5), "%C %y %D %x %v", "20 24 03/05/24 03/05/24  5-Mar-2024"},
      {day(2024, 3, 5), "%j %u %w %U %W", "065 2 2 09 10"},
      {day(2023, 1, 1), "%G-W%V-%u %g", "2022-W52-7 22"},
      {day(2023, 1, 1), "%U %W", "01 00"},
      {day(2024, 3, 5), "100%% %t%n", "100% \t\n"},
      {day(2024, 3, 5), "plain ünïcode", "plain ünïcode"},
      {day(-1, 1, 1), "%Y|%C|%y", "-0001|-1|99"},
      {day(12345, 6, 7), "%Y", "+12345"},
      {day(33, 6, 7), "%Y|%-Y|%_Y", "0033|33|  33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto text = strftime(c.pattern, fields_of(c.in));
    // Stops before `*text` is read from a failed result.
    ASSERT_TRUE(text) << c.pattern;
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(Strftime, RefusesPatternsItCantWrite) {
  // Unknown specifiers, dangling %, flags on non-numbers, and time or zone fields of a plain date.
  for (const char* pattern : {"%Q", "%", "abc%", "%-a", "%_Z", "%-", "%::::z", "%#z", "%H", "%I", "%p", "%.f",
                              "%6f", "%z", "%Z", "%s", "%T", "%c", "%+", "%E"}) {
    SCOPED_TRACE(pattern);
    auto text = strftime(pattern, fields_of(day(2024, 3, 5)));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "invalid date format string");
  }
}

TEST(FormatRunDate, NamesThePatternInItsError) {
  EXPECT_EQ(*format_run_date(day(2024, 3, 15), "%Y%m%d"), "20240315");
  auto bad = format_run_date(day(2024, 3, 15), "%H");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid date format `%H`");
}

}  // namespace
}  // namespace karvo_core::dates
