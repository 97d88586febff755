/*
 * Checks the text of single cells through value_text, from array building to the finished string.
 * Small helpers build one-row arrays, and two tables pair such arrays with the expected text or
 * the expected error. Further tests cover strings, bytes and booleans, the timestamp separator,
 * timestamps shown one after another, and null cells. The zone cases also depend on the time zone
 * database being available to the date library.
 */
#include "karvo-arrow/display/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "karvo-arrow/builder.h"

namespace karvo_arrow::display {
namespace {

// Dates, times and timestamps are built from their raw count too, in whatever unit the type names.
// For uint64, -1 stands for the value with all bits set, 18446744073709551615.
Array one_int(DataType type, int64_t value) {
  ArrayBuilder builder(std::move(type));
  builder.append_int(value);
  return builder.finish();
}

// The value is unscaled: 12345 with scale 2 is 123.45. Precision is fixed at 38, the widest used
// here.
Array one_decimal(int32_t scale, Int128 value) {
  ArrayBuilder builder(DataType::decimal128(38, scale));
  builder.append_decimal128(value);
  return builder.finish();
}

// Takes a double for every float width, so 0.1 is rounded to the column's own precision before it
// is shown.
Array one_float(DataType type, double value) {
  ArrayBuilder builder(std::move(type));
  builder.append_float(value);
  return builder.finish();
}

TEST(ValueText, WritesEachTypeAsUsersSeeIt) {
  // C++ has no 128-bit literals, so 10^38 is built as 10^19 times 10^19. Each factor is exactly
  // representable as a long double, which keeps the product exact. One less gives 38 nines, the
  // largest value of that precision.
  const Int128 ten_to_38 = static_cast<Int128>(10'000'000'000'000'000'000.0L) * static_cast<Int128>(10'000'000'000'000'000'000.0L);
  // The rows sit on the edges of each format. 45296 seconds is 12 * 3600 + 34 * 60 + 56, so the
  // time rows differ only in their fraction. The calendar has a year 0, which is why year -1
  // starts 731 days before year 1. Paris appears in both summer and winter to show that the offset
  // follows the instant, not just the zone. The float rows sit on either side of the switch
  // between plain and scientific form.
  const struct {
    const char* name;
    Array array;
    const char* text;
  } cases[] = {
      {"int8 min", one_int(DataType::int8(), -128), "-128"},
      {"int64 min", one_int(DataType::int64(), INT64_MIN), "-9223372036854775808"},
      {"uint64 max", one_int(DataType::uint64(), -1), "18446744073709551615"},
      {"date32", one_int(DataType::date32(), 19753), "2024-01-31"},
      {"date32 before epoch", one_int(DataType::date32(), -1), "1969-12-31"},
      {"date32 year 1", one_int(DataType::date32(), -719162), "0001-01-01"},
      {"date32 year 10000", one_int(DataType::date32(), 2932897), "+10000-01-01"},
      {"date32 year -1", one_int(DataType::date32(), -719893), "-0001-01-01"},
      {"date64", one_int(DataType::date64(), 19753LL * 86400000), "2024-01-31T00:00:00"},
      {"time32 s", one_int(DataType::time32(TimeUnit::Second), 45296), "12:34:56"},
      {"time32 ms", one_int(DataType::time32(TimeUnit::Millisecond), 45296500), "12:34:56.500"},
      {"time64 us", one_int(DataType::time64(TimeUnit::Microsecond), 45296000123), "12:34:56.000123"},
      {"time64 ns", one_int(DataType::time64(TimeUnit::Nanosecond), 45296000000001), "12:34:56.000000001"},
      {"time64 us whole ms", one_int(DataType::time64(TimeUnit::Microsecond), 45296250000), "12:34:56.250"},
      {"timestamp us", one_int(DataType::timestamp(TimeUnit::Microsecond), 1706704496250000), "2024-01-31T12:34:56.250"},
      {"timestamp s before epoch", one_int(DataType::timestamp(TimeUnit::Second), -1), "1969-12-31T23:59:59"},
      {"timestamp ns before epoch", one_int(DataType::timestamp(TimeUnit::Nanosecond), -1), "1969-12-31T23:59:59.999999999"},
      {"timestamp utc", one_int(DataType::timestamp(TimeUnit::Microsecond, "UTC"), 1706704496000000),
       "2024-01-31T12:34:56+00:00"},
      {"timestamp paris summer", one_int(DataType::timestamp(TimeUnit::Millisecond, "Europe/Paris"), 1719828000000),
       "2024-07-01T12:00:00+02:00"},
      {"timestamp paris winter", one_int(DataType::timestamp(TimeUnit::Second, "Europe/Paris"), 1706704496),
       "2024-01-31T13:34:56+01:00"},
      {"timestamp fixed offset", one_int(DataType::timestamp(TimeUnit::Second, "+05:30"), 0), "1970-01-01T05:30:00+05:30"},
      {"timestamp negative offset", one_int(DataType::timestamp(TimeUnit::Second, "-08:00"), 0), "1969-12-31T16:00:00-08:00"},
      {"decimal", one_decimal(2, 12345), "123.45"},
      {"decimal small negative", one_decimal(2, -5), "-0.05"},
      {"decimal scale 0", one_decimal(0, -42), "-42"},
      {"decimal negative scale", one_decimal(-3, 7), "7000"},
      {"decimal trailing zero", one_decimal(2, 1250), "12.50"},
      {"decimal 38 digits", one_decimal(0, ten_to_38 - 1), "99999999999999999999999999999999999999"},
      {"float64 whole", one_float(DataType::float64(), 3), "3.0"},
      {"float64 tenth", one_float(DataType::float64(), 0.1), "0.1"},
      {"float64 sum", one_float(DataType::float64(), 0.1 + 0.2), "0.30000000000000004"},
      {"float64 1e16", one_float(DataType::float64(), 1e16), "1e16"},
      {"float64 below 1e16", one_float(DataType::float64(), 1234.5), "1234.5"},
      {"float64 small", one_float(DataType::float64(), 1.5e-7), "1.5e-7"},
      {"float64 1e-5", one_float(DataType::float64(), 1e-5), "0.00001"},
      {"float64 negative zero", one_float(DataType::float64(), -0.0), "-0.0"},
      {"float64 nan", one_float(DataType::float64(), std::nan("")), "NaN"},
      {"float64 inf", one_float(DataType::float64(), INFINITY), "inf"},
      {"float64 -inf", one_float(DataType::float64(), -INFINITY), "-inf"},
      {"float32", one_float(DataType::float32(), 0.1), "0.1"},
      {"float32 1e13", one_float(DataType::float32(), 1e13), "1e13"},
      {"float16 whole", one_float(DataType::float16(), 1), "1"},
      {"float16 half", one_float(DataType::float16(), 0.5), "0.5"},
      {"float16 rounded", one_float(DataType::float16(), 0.1), "0.099975586"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure message, since all rows share the same assertion lines.
    SCOPED_TRACE(c.name);
    auto text = value_text(c.array, 0);
    // Must come before the dereference: a failed result has no text to read. A failure here ends
    // the test and skips the remaining rows.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ValueText, WritesTextsBooleansAndBytes) {
  ArrayBuilder utf8(DataType::large_utf8());
  // The accented letter takes two bytes in UTF-8, so this shows that multi-byte text passes
  // through unchanged.
  EXPECT_TRUE(utf8.append_bytes("héllo"));
  ArrayBuilder binary(DataType::binary());
  // The length is given explicitly because the first byte is zero, which would otherwise end the
  // string at once.
  EXPECT_TRUE(binary.append_bytes(std::string("\x00\xab\xff", 3)));
  ArrayBuilder boolean(DataType::boolean());
  boolean.append_bool(false);
  EXPECT_EQ(*value_text(utf8.finish(), 0), "héllo");
  EXPECT_EQ(*value_text(binary.finish(), 0), "00abff");
  EXPECT_EQ(*value_text(boolean.finish(), 0), "false");
}

TEST(ValueText, SeparatesTimestampsAsAsked) {
  // Sets timestamp_separator, the sole member of Options.
  const Options spaced{' '};
  EXPECT_EQ(*value_text(one_int(DataType::timestamp(TimeUnit::Microsecond), 1706704496250000), 0, spaced),
            "2024-01-31 12:34:56.250");
  // With a zone, only the separator changes; the offset still follows the time directly.
  EXPECT_EQ(*value_text(one_int(DataType::timestamp(TimeUnit::Microsecond, "UTC"), 1706704496000000), 0, spaced),
            "2024-01-31 12:34:56+00:00");
}

// Cells of one day share their date text; a new day, another zone's shift or
// a failed cell in between must never leave a stale date behind.
TEST(ValueText, TimestampsInARowKeepTheirOwnDates) {
  const Options spaced{' '};
  // Takes the array by value so that a temporary from one_int can be passed straight in; spaced is
  // captured by reference and outlives the calls.
  const auto text = [&](Array array) { return value_text(array, 0, spaced); };
  const auto stamp = DataType::timestamp(TimeUnit::Second);
  // 86399 is the last second of the first day and 86400 the first of the next, so the date must
  // change between these two lines.
  EXPECT_EQ(*text(one_int(stamp, 86399)), "1970-01-01 23:59:59");
  EXPECT_EQ(*text(one_int(stamp, 86400)), "1970-01-02 00:00:00");
  // The day count is far beyond the calendar, so this fails; the next line then shows that the
  // earlier date still comes out right.
  EXPECT_FALSE(text(one_int(stamp, INT64_MAX)));
  EXPECT_EQ(*text(one_int(stamp, 86400)), "1970-01-02 00:00:00");
  // The same instant as the line before, moved back an hour to 82800 local seconds, which lands on
  // the previous day.
  EXPECT_EQ(*text(one_int(DataType::timestamp(TimeUnit::Second, "-01:00"), 86400)), "1970-01-01 23:00:00-01:00");
  // Before the epoch the day is rounded down, giving the last second of 1969 rather than a
  // negative time in 1970.
  EXPECT_EQ(*text(one_int(stamp, -1)), "1969-12-31 23:59:59");
}

// Pins the exact messages, which quote the stored value or zone so that a user can find the cell.
// 86400 is one past the last valid second of a day. "+25:00" has the shape of an offset but too
// many hours, and is reported like an unknown name. INT64_MAX seconds is 106751991167300 whole
// days, so that message comes from the date and not from the time.
TEST(ValueText, ReportsWhatCannotBeShown) {
  const struct {
    const char* name;
    Array array;
    const char* error;
  } cases[] = {
      {"date far out", one_int(DataType::date32(), INT32_MAX), "date 2147483647 days from 1970-01-01 is out of range"},
      {"time past a day", one_int(DataType::time32(TimeUnit::Second), 86400), "time value 86400 is outside a day"},
      {"negative time", one_int(DataType::time64(TimeUnit::Microsecond), -1), "time value -1 is outside a day"},
      {"unknown zone", one_int(DataType::timestamp(TimeUnit::Second, "Mars/Olympus"), 0), "unknown time zone `Mars/Olympus`"},
      {"bad offset", one_int(DataType::timestamp(TimeUnit::Second, "+25:00"), 0), "unknown time zone `+25:00`"},
      {"timestamp far out", one_int(DataType::timestamp(TimeUnit::Second), INT64_MAX),
       "date 106751991167300 days from 1970-01-01 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = value_text(c.array, 0);
    // Reading the error is meaningful only when the call failed, so a success stops the test here.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);
  }
}

// A null cell is a success with empty text, not an error, so callers who want to show nulls
// differently must check is_null themselves.
TEST(ValueText, NullCellsAreEmpty) {
  ArrayBuilder builder(DataType::int64());
  builder.append_null();
  EXPECT_EQ(*value_text(builder.finish(), 0), "");
}

}  // namespace
}  // namespace karvo_arrow::display
