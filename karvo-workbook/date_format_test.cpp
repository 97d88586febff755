/*
 * Checks serial_to_time and is_date_format with tables of cases, putting the time into text so
 * that a mismatch reads as a date.
 */
#include "karvo-workbook/date_format.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

namespace karvo_workbook {
namespace {

// Serials 59 and 61 are one real day apart, as 60 has no date. The fraction .99999999 gives
// 86399999 milliseconds and stays in its day; .9999999999 rounds to 86400000 and moves to the
// next.
TEST(SerialToTime, CountsDaysLikeSpreadsheetsDo) {
  const struct {
    double serial;
    bool date1904;
    const char* expected;  // empty: no calendar date
  } cases[] = {
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {60, false, ""},  // 29 February 1900 never was
      {61, false, "1900-03-01 00:00:00"},
      {45352.5, false, "2024-03-01 12:00:00"},
      {45352.573275463, false, "2024-03-01 13:45:31"},
      {45352.99999999, false, "2024-03-01 23:59:59"},
      {45352.9999999999, false, "2024-03-02 00:00:00"},  // within a millisecond of midnight
      {0, true, "1904-01-01 00:00:00"},
      {-1, false, ""},
      {2958466, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const auto time = serial_to_time(c.serial, c.date1904);
    EXPECT_EQ(time ? fmt::format("{:%Y-%m-%d %H:%M:%S}", *time) : std::string(), c.expected);
  }
}

// Letters that would mark a date are shielded in some of the false cases: by quotes in "days", by
// the backslash before d, by the brackets of [Red].
TEST(IsDateFormat, LooksPastQuotedAndBracketedText) {
  const struct {
    const char* code;
    bool date;
  } cases[] = {
      {"yyyy-mm-dd", true},      {"d/m/yy h:mm", true},  {"[$-409]mmm d, yyyy", true},
      {"hh:mm:ss AM/PM", true},  {"General", false},     {"0.00", false},
      {"#,##0 \"days\"", false}, {"0\\d", false},        {"[h]:mm:ss", false},
      {"[Red]0.00", false},      {"_-* #,##0_-", false}, {"0.00E+00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_date_format(c.code), c.date);
  }
}

}  // namespace
}  // namespace karvo_workbook
