/*
 * Compares whole strings against the text shaping functions, so padding, blanks and escape bytes
 * are all checked exactly. The larger case lists run through a loop that sets SCOPED_TRACE,
 * because EXPECT_EQ carries on after a mismatch and the trace tells which case it was. No console
 * or clock is involved: durations and time points are built in place.
 */
#include "karvo-cli/output/text.h"

#include <gtest/gtest.h>

namespace karvo::output {
namespace {

// Continuation lines start after 12 blanks, the 10 verb columns plus the two-blank gap. A line
// holding only blanks comes out empty, without the indent.
TEST(TextLine, AlignsVerbAndIndentsContinuationLines) {
  const struct {
    const char* name;
    std::string verb;
    std::string message;
    std::string expected;
  } cases[] = {
      {"nine-letter verb gets one blank", "Succeeded", "done", " Succeeded  done"},
      {"short verb", "Error", "boom", "     Error  boom"},
      {"long verb is never cut", "Uncompressing", "x", "Uncompressing  x"},
      {"empty message keeps two blanks", "Running", "", "   Running  "},
      {"first line loses trailing blanks", "Vars", "a \t", "      Vars  a"},
      {"carriage return before line feed dropped, final line feed ignored", "Plan", "a\r\nb\n",
       "      Plan  a\n            b"},
      {"blank second line, third line keeps its own blanks", "Step", "first\n   \n  third  ",
       "      Step  first\n\n              third  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_line(Tone::Green, c.verb, c.message, false), c.expected);
  }
}

// The padding sits inside the escape codes, so the verb still fills 10 visible columns when
// coloured.
TEST(TextLine, StylesOnlyThePaddedVerbWhenColourIsOn) {
  EXPECT_EQ(text_line(Tone::Red, "Error", "boom", true), "\x1b[1;31m     Error\x1b[0m  boom");
  EXPECT_EQ(text_line(Tone::Blue, "Keeps", "x", true), "\x1b[1;34m     Keeps\x1b[0m  x");
  EXPECT_EQ(dim("[ 1.00s]", true), "\x1b[2m[ 1.00s]\x1b[0m");
  EXPECT_EQ(bold("a [b]", false), "a [b]");
}

// 75500 ms gives "1m 15s": the half second is cut, not rounded up.
TEST(Timing, ShortTextBelowAndAboveAMinute) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds elapsed;
    const char* expected;
  } cases[] = {
      {milliseconds(3200), "[ 3.20s]"},  {milliseconds(0), "[ 0.00s]"},
      {milliseconds(59990), "[59.99s]"}, {milliseconds(75500), "[1m 15s]"},
      {milliseconds(125000), "[2m 05s]"}, {milliseconds(725000), "[12m 05s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(timing(c.elapsed), c.expected);
  }
  EXPECT_EQ(short_duration(milliseconds(75500)), "1m 15s");
}

TEST(UtcTimestamp, WritesMillisecondsAndZ) {
  namespace chr = std::chrono;
  const auto when = chr::sys_days{chr::year{2024} / 5 / 1} + chr::hours(10) + chr::minutes(20) +
                    chr::seconds(30) + chr::milliseconds(123);
  EXPECT_EQ(utc_timestamp(when), "2024-05-01T10:20:30.123Z");
  // 999 microseconds are less than one millisecond and are cut to .000, not rounded to .001.
  EXPECT_EQ(utc_timestamp(chr::sys_days{chr::year{1999} / 12 / 31} + chr::microseconds(999)),
            "1999-12-31T00:00:00.000Z");
}

}  // namespace
}  // namespace karvo::output
