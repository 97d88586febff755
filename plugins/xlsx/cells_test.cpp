/*
 * Checks how Arrow values turn into sheet cells and which of them end up as text. Small helpers
 * build arrays of one row, a table pairs each array with the cell `excel_value` must give, and the
 * LossyCounts passed along must then hand out one warning for a value written as text and none for
 * the rest. Separate tests cover nulls, the type narrowing of `normalize`, whose columns
 * `excel_value` reads, and the order and wording of the warnings.
 */
#include "plugins/xlsx/cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "karvo-arrow/builder.h"

namespace karvo_plugin_xlsx::cells {
namespace {

using karvo_arrow::ArrayBuilder;
using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;

// The value is in the unit of the type: days since 1970-01-01 for Date32, microseconds for the
// table's timestamps and times, milliseconds for the timestamp in the Normalize test.
karvo_arrow::Array one_int(DataType type, int64_t value) {
  ArrayBuilder builder(std::move(type));
  builder.append_int(value);
  return builder.finish();
}

karvo_arrow::Array one_float(double value) {
  ArrayBuilder builder(DataType::float64());
  builder.append_float(value);
  return builder.finish();
}

// The value is `unscaled` times ten to the power of minus `scale`, so 1250 with scale 2 is 12.50.
// A negative scale adds zeros instead: 1 with scale -362 is a 1 followed by 362 zeros.
karvo_arrow::Array one_decimal(karvo_arrow::Int128 unscaled, int32_t scale) {
  ArrayBuilder builder(DataType::decimal128(38, scale));
  builder.append_decimal128(unscaled);
  return builder.finish();
}

// Cells compare field by field, so the expected cell leaves `number` at 0 and `boolean` at false;
// a text result that also carried its number would not be equal.
Excel text(std::string value) {
  Excel cell{Excel::Kind::Text};
  cell.text = std::move(value);
  return cell;
}

// Zeros between other digits count, zeros at either end don't, on whichever side of the point they
// stand: 0.0012300 comes down to 123 and 10^18 to a single 1. Zero itself has no significant
// digits, and an exponent adds none.
TEST(SignificantDigits, CountsFromTheFirstToTheLastNonZeroDigit) {
  const struct {
    const char* text;
    size_t digits;
  } cases[] = {{"0", 0},   {"-0.00", 0},  {"1000000000000000000", 1}, {"0.0012300", 3}, {"-12.50", 3},
               {"9007199254740993", 16}, {"1.5e300", 2}, {"1.25E-7", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(significant_digits(c.text), c.digits);
  }
}

TEST(ExcelValue, KeepsWhatExcelHoldsAndWritesTheRestAsText) {
  // Microseconds in a day, 86,400 seconds of 1,000,000 each.
  constexpr int64_t kDay = 86'400'000'000;
  // Serials count 1970-01-01 as 25569, so day -25508 is serial 61, 1900-03-01. One day earlier
  // falls to text because Excel's calendar has a 1900-02-29 that never existed, which puts its
  // serials before March out of step with real dates. At the other end, 9999-12-31 is serial
  // 2958465, and one microsecond past its last one is text again.
  const auto micros = DataType::timestamp(TimeUnit::Microsecond);
  // What counts is significant digits, not length: 10^18 has 19 digits but one significant, so it
  // stays a number, while 2^53 + 1 has 16, and a double would round it to 9007199254740992.
  // `counted` is set where a warning is due.
  const struct {
    const char* name;
    karvo_arrow::Array array;
    Excel expected;
    std::optional<Lossy> counted;
  } cases[] = {
      {"1900-03-01", one_int(DataType::date32(), -25508), Excel{Excel::Kind::Date, 61}, std::nullopt},
      {"1900-02-28", one_int(DataType::date32(), -25509), text("1900-02-28"), Lossy::Dates},
      {"last microsecond of 9999", one_int(micros, 253402300800000000 - 1),
       Excel{Excel::Kind::DateTime, 2958465 + static_cast<double>(kDay - 1) / static_cast<double>(kDay)},
       std::nullopt},
      {"10000-01-01", one_int(micros, 253402300800000000), text("+10000-01-01T00:00:00"), Lossy::Dates},
      {"before 1900", one_int(micros, -2208988800000000 - kDay), text("1899-12-31T00:00:00"), Lossy::Dates},
      {"noon", one_int(DataType::time64(TimeUnit::Microsecond), kDay / 2), Excel{Excel::Kind::Time, 0.5},
       std::nullopt},
      {"15 digits", one_int(DataType::int64(), 999999999999999), Excel{Excel::Kind::Number, 999999999999999},
       std::nullopt},
      {"2^53 + 1", one_int(DataType::int64(), 9007199254740993), text("9007199254740993"), Lossy::Digits},
      {"10^18", one_int(DataType::int64(), 1000000000000000000), Excel{Excel::Kind::Number, 1e18}, std::nullopt},
      {"largest unsigned", [] {
         // The largest unsigned value, 2^64 - 1, doesn't fit the int64_t that `one_int` takes, so
         // this case builds its array in place.
         ArrayBuilder builder(DataType::uint64());
         builder.append_uint(std::numeric_limits<uint64_t>::max());
         return builder.finish();
       }(),
       text("18446744073709551615"), Lossy::Digits},
      {"decimal", one_decimal(1250, 2), Excel{Excel::Kind::Number, 12.5}, std::nullopt},
      {"decimal of 16 digits", one_decimal(1000000000000001, 16), text("0.1000000000000001"), Lossy::Digits},
      {"decimal past a double", one_decimal(1, -400 + 38), text("1" + std::string(362, '0')), Lossy::Range},
      {"NaN", one_float(std::nan("")), text("NaN"), Lossy::Range},
      {"infinity", one_float(std::numeric_limits<double>::infinity()), text("inf"), Lossy::Range},
      {"minus infinity", one_float(-std::numeric_limits<double>::infinity()), text("-inf"), Lossy::Range},
      {"largest double", one_float(std::numeric_limits<double>::max()), text("1.7976931348623157e308"), Lossy::Range},
      {"largest Excel number", one_float(kMaxNumber), Excel{Excel::Kind::Number, kMaxNumber}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New counts for each case, so that a warning can come from no other row of the table.
    LossyCounts counts;
    const auto value = excel_value(c.array, 0, "col", counts);
    // Stops the test on an empty result, because the next check dereferences it.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.expected);
    const auto warnings = counts.take_warnings();
    EXPECT_EQ(warnings.size(), c.counted ? 1u : 0u);
  }
}

// A null gives no cell at all, which differs from a value written as text: nothing was lost, so
// nothing is counted.
TEST(ExcelValue, NullsAreEmptyAndUncounted) {
  ArrayBuilder builder(DataType::int64());
  builder.append_null();
  LossyCounts counts;
  EXPECT_FALSE(excel_value(builder.finish(), 0, "n", counts));
  EXPECT_TRUE(counts.take_warnings().empty());
}

TEST(Normalize, NarrowsTypesToTheFewTheWriterKnows) {
  ArrayBuilder small(DataType::int8());
  small.append_int(-3);
  ArrayBuilder single(DataType::float32());
  single.append_float(0.5);
  ArrayBuilder large(DataType::large_utf8());
  EXPECT_TRUE(large.append_bytes("x"));
  karvo_arrow::Schema schema{{{"a", DataType::int8(), false, {}},
                              {"b", DataType::float32(), true, {}},
                              {"c", DataType::timestamp(TimeUnit::Millisecond, "Europe/Paris"), true, {}},
                              {"d", DataType::large_utf8(), true, {}}},
                             {{"k", "v"}}};
  // 1000 milliseconds become 1,000,000 microseconds, one second after 1970-01-01, which is why the
  // serial expected below is 25569 + 1/86400. The Paris zone is dropped without moving the time.
  auto batch = karvo_arrow::make_batch(schema, {small.finish(), single.finish(), one_int(schema.fields[2].type, 1000),
                                                large.finish()});
  ASSERT_TRUE(batch) << batch.error();
  auto normalized = normalize(*batch);
  ASSERT_TRUE(normalized) << normalized.error();
  const karvo_arrow::Schema expected{{{"a", DataType::int64(), true, {}},
                                      {"b", DataType::float64(), true, {}},
                                      {"c", DataType::timestamp(TimeUnit::Microsecond), true, {}},
                                      {"d", DataType::utf8(), true, {}}},
                                     {}};
  // Field `a` went in as not nullable and the schema with a key and value; both differences must
  // be gone.
  EXPECT_EQ(normalized->schema, expected);
  LossyCounts counts;
  EXPECT_EQ(excel_value(normalized->columns[0], 0, "a", counts), (Excel{Excel::Kind::Number, -3}));
  EXPECT_EQ(excel_value(normalized->columns[1], 0, "b", counts), (Excel{Excel::Kind::Number, 0.5}));
  EXPECT_EQ(excel_value(normalized->columns[2], 0, "c", counts),
            (Excel{Excel::Kind::DateTime, 25569 + 1.0 / 86400}));
}

// The counts go in out of order on purpose: warnings follow the column name first and then the
// order of Lossy, so `a` precedes `b`, and within `b` Digits comes before Range and Dates.
TEST(LossyCounts, WarnsByColumnThenKindAndEmptiesItself) {
  LossyCounts counts;
  counts.lossy("b", Lossy::Dates);
  counts.lossy("b", Lossy::Range);
  counts.lossy("a", Lossy::Dates);
  for (int i = 0; i < 3; ++i) counts.lossy("b", Lossy::Digits);
  counts.unformatted("b");
  // A column marked unformatted without any counted value gives no warning of its own; the mark
  // just extends the warnings its column already has.
  counts.unformatted("only");
  const std::vector<std::string> expected = {
      "column `a`: 1 date(s) before 1900-03-01 or after 9999-12-31, which Excel can't show as dates, were written as "
      "ISO text",
      "column `b`: 3 value(s) have more than Excel's 15 significant digits and were written as text, keeping every "
      "digit; the column's format wasn't applied to them",
      "column `b`: 1 value(s) are beyond what Excel can store as a number and were written as text; the column's "
      "format wasn't applied to them",
      "column `b`: 1 date(s) before 1900-03-01 or after 9999-12-31, which Excel can't show as dates, were written as "
      "ISO text; the column's format wasn't applied to them",
  };
  EXPECT_EQ(counts.take_warnings(), expected);
  EXPECT_TRUE(counts.take_warnings().empty());
}

}  // namespace
}  // namespace karvo_plugin_xlsx::cells
