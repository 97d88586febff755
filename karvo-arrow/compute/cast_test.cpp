/*
 * Checks casts by building small arrays, casting them and comparing the displayed text of each
 * row. The helper ints builds the inputs and texts renders the results, so an expected value can
 * be written as a user would read it. Tables cover the integer-like conversions and the failures,
 * while separate tests cover floats, strings, null arrays and slices.
 */
#include "karvo-arrow/compute/cast.h"

#include <gtest/gtest.h>

#include <optional>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/display/value_text.h"

namespace karvo_arrow::compute {
namespace {

// append_int keeps only the type's width, so -1 in a UInt64 column is stored as
// 18446744073709551615. The uint64 to float64 case depends on that.
Array ints(DataType type, std::vector<std::optional<int64_t>> values) {
  ArrayBuilder builder(std::move(type));
  for (const auto& value : values) {
    if (value) builder.append_int(*value);
    else builder.append_null();
  }
  return builder.finish();
}

std::vector<std::string> texts(const Array& array) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < array.length(); ++i) {
    // Nulls are tested first and shown as the word null, so a string column that contains that
    // very word would look the same here.
    out.push_back(array.is_null(i) ? "null" : *display::value_text(array, i));
  }
  return out;
}

// The negative inputs pin the rounding direction: -1 ms floors to day -1, 1969-12-31, and -1 ns
// floors to -1 us, where truncation would give 1970-01-01. In the Paris case the expected 10:00 is
// the UTC reading of an instant that is noon on a Paris clock, so it shows that the stored number
// isn't shifted.
TEST(Cast, ConvertsTheTypesThatNormalizingNeeds) {
  using T = DataType;
  const auto us = TimeUnit::Microsecond;
  const struct {
    const char* name;
    Array input;
    DataType target;
    std::vector<std::string> expected;
  } cases[] = {
      {"int8 to int64", ints(T::int8(), {-128, std::nullopt, 127}), T::int64(), {"-128", "null", "127"}},
      {"uint32 to uint64", ints(T::uint32(), {4294967295LL, 0}), T::uint64(), {"4294967295", "0"}},
      {"int64 to int8", ints(T::int64(), {-128, 5}), T::int8(), {"-128", "5"}},
      {"int32 to float64", ints(T::int32(), {-3, std::nullopt}), T::float64(), {"-3.0", "null"}},
      {"uint64 to float64", ints(T::uint64(), {-1}), T::float64(), {"1.8446744073709552e19"}},
      {"date64 to date32", ints(T::date64(), {19753LL * 86400000, -1, std::nullopt}), T::date32(),
       {"2024-01-31", "1969-12-31", "null"}},
      {"date32 to date64", ints(T::date32(), {-1}), T::date64(), {"1969-12-31T00:00:00"}},
      {"time32 s to time64 us", ints(T::time32(TimeUnit::Second), {45296}), T::time64(us), {"12:34:56"}},
      {"time32 ms to time64 us", ints(T::time32(TimeUnit::Millisecond), {45296500}), T::time64(us), {"12:34:56.500"}},
      {"time64 ns to time64 us", ints(T::time64(TimeUnit::Nanosecond), {45296000001999}), T::time64(us),
       {"12:34:56.000001"}},
      {"timestamp s to us", ints(T::timestamp(TimeUnit::Second), {1706704496, std::nullopt}), T::timestamp(us),
       {"2024-01-31T12:34:56", "null"}},
      {"timestamp ns to us floors", ints(T::timestamp(TimeUnit::Nanosecond), {-1}), T::timestamp(us),
       {"1969-12-31T23:59:59.999999"}},
      {"zoned timestamp keeps the instant", ints(T::timestamp(us, "Europe/Paris"), {1719828000000000}), T::timestamp(us),
       {"2024-07-01T10:00:00"}},
      {"zoned ms to plain us", ints(T::timestamp(TimeUnit::Millisecond, "+05:30"), {0}), T::timestamp(us),
       {"1970-01-01T00:00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cast_array = cast(c.input, c.target);
    // A failed assertion leaves the whole test, so the result is never dereferenced without a
    // value, and later cases don't run. The trace names the case that stopped it.
    ASSERT_TRUE(cast_array) << cast_array.error();
    // Type equality also compares unit and zone, so a result with the right values under the wrong
    // zone fails.
    EXPECT_EQ(cast_array->type(), c.target);
    EXPECT_EQ(texts(*cast_array), c.expected);
  }
}

TEST(Cast, ConvertsFloatsTextsAndNulls) {
  ArrayBuilder half(DataType::float16());
  half.append_float(0.5);
  half.append_null();
  EXPECT_EQ(texts(*cast(half.finish(), DataType::float64())), (std::vector<std::string>{"0.5", "null"}));

  ArrayBuilder single(DataType::float32());
  single.append_float(0.1);
  // Float32 can't hold 0.1 exactly. Widening keeps the stored approximation, so the extra digits
  // are expected and must not be rounded away.
  EXPECT_EQ(texts(*cast(single.finish(), DataType::float64())), (std::vector<std::string>{"0.10000000149011612"}));

  ArrayBuilder large(DataType::large_utf8());
  EXPECT_TRUE(large.append_bytes("héllo"));
  large.append_null();
  EXPECT_TRUE(large.append_bytes(""));
  // The slice drops the first string, so its data starts past that string's bytes. Its two rows, a
  // null and an empty string, both have no bytes and must still come out different.
  const Array sliced = large.finish().slice(1, 2);
  auto small = cast(sliced, DataType::utf8());
  ASSERT_TRUE(small);
  EXPECT_EQ(texts(*small), (std::vector<std::string>{"null", ""}));

  // A Null array has no buffers at all, so the cast must make its nulls from the length alone.
  auto nulls = cast(Array(DataType::null(), 2, {}), DataType::date32());
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->null_count(), 2);
  EXPECT_EQ(nulls->type(), DataType::date32());
}

TEST(Cast, KeepsSlicesAndNulls) {
  // Starting at row 1 puts both the values and the validity bits at an offset. Code that ignored
  // it would read 1, null, 3 instead of null, 3, null.
  const Array sliced = ints(DataType::int16(), {1, std::nullopt, 3, std::nullopt, 5}).slice(1, 3);
  auto wide = cast(sliced, DataType::int64());
  ASSERT_TRUE(wide);
  EXPECT_EQ(texts(*wide), (std::vector<std::string>{"null", "3", "null"}));
  EXPECT_EQ(wide->null_count(), 2);
}

// Comparing the whole message also checks that it names the source value and not the scaled one.
// The last two cases are refused by can_cast, before a row is read.
TEST(Cast, FailsOnValuesThatDoNotFit) {
  const struct {
    const char* name;
    Array input;
    DataType target;
    const char* error;
  } cases[] = {
      {"narrowing", ints(DataType::int64(), {1, 300}), DataType::int8(), "value 300 of a Int64 column doesn't fit Int8"},
      {"negative to unsigned", ints(DataType::int32(), {-1}), DataType::uint64(), "value -1 of a Int32 column doesn't fit UInt64"},
      {"timestamp overflow", ints(DataType::timestamp(TimeUnit::Second), {INT64_MAX}),
       DataType::timestamp(TimeUnit::Microsecond),
       "value 9223372036854775807 of a Timestamp(Second, None) column doesn't fit Timestamp(Microsecond, None)"},
      {"unsupported", ints(DataType::int64(), {1}), DataType::utf8(), "cannot cast Int64 to Utf8"},
      {"date to time", ints(DataType::date32(), {1}), DataType::time64(TimeUnit::Microsecond),
       "cannot cast Date32 to Time64(Microsecond)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cast_array = cast(c.input, c.target);
    ASSERT_FALSE(cast_array);
    EXPECT_EQ(cast_array.error(), c.error);
  }
}

}  // namespace
}  // namespace karvo_arrow::compute
