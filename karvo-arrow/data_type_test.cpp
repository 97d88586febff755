/*
 * Pins two contracts of DataType: the text display_name gives for a type, and which parameters
 * take part in equality. The first test walks a table that pairs types built by the factory
 * functions with their exact names. The second compares types that differ in one parameter at a
 * time. Neither test needs an array or any shared state.
 */
#include "karvo-arrow/data_type.h"

#include <gtest/gtest.h>

namespace karvo_arrow {
namespace {

// These names are stored in users' schema snapshots: a change here shows up
// as schema drift in every project, so the table pins them.
TEST(DisplayName, NamesEveryTypeWithItsParameters) {
  // Parameters are part of the name: the unit for times, unit and zone for timestamps, precision
  // and scale for decimals. A timestamp without a zone ends in None, while one with a zone wraps
  // it in Some with quotes. A negative scale keeps its sign.
  const struct {
    DataType type;
    const char* name;
  } cases[] = {
      {DataType::null(), "Null"},
      {DataType::boolean(), "Boolean"},
      {DataType::int8(), "Int8"},
      {DataType::int16(), "Int16"},
      {DataType::int32(), "Int32"},
      {DataType::int64(), "Int64"},
      {DataType::uint8(), "UInt8"},
      {DataType::uint16(), "UInt16"},
      {DataType::uint32(), "UInt32"},
      {DataType::uint64(), "UInt64"},
      {DataType::float16(), "Float16"},
      {DataType::float32(), "Float32"},
      {DataType::float64(), "Float64"},
      {DataType::utf8(), "Utf8"},
      {DataType::large_utf8(), "LargeUtf8"},
      {DataType::binary(), "Binary"},
      {DataType::large_binary(), "LargeBinary"},
      {DataType::date32(), "Date32"},
      {DataType::date64(), "Date64"},
      {DataType::time32(TimeUnit::Second), "Time32(Second)"},
      {DataType::time32(TimeUnit::Millisecond), "Time32(Millisecond)"},
      {DataType::time64(TimeUnit::Microsecond), "Time64(Microsecond)"},
      {DataType::time64(TimeUnit::Nanosecond), "Time64(Nanosecond)"},
      {DataType::timestamp(TimeUnit::Microsecond), "Timestamp(Microsecond, None)"},
      {DataType::timestamp(TimeUnit::Microsecond, "UTC"), "Timestamp(Microsecond, Some(\"UTC\"))"},
      {DataType::timestamp(TimeUnit::Second, "Europe/Paris"), "Timestamp(Second, Some(\"Europe/Paris\"))"},
      {DataType::timestamp(TimeUnit::Nanosecond, "+05:30"), "Timestamp(Nanosecond, Some(\"+05:30\"))"},
      {DataType::decimal128(10, 2), "Decimal128(10, 2)"},
      {DataType::decimal128(38, 0), "Decimal128(38, 0)"},
      {DataType::decimal256(76, -3), "Decimal256(76, -3)"},
  };
  // A mismatch does not stop the loop, so one run reports every name that changed.
  for (const auto& c : cases) EXPECT_EQ(display_name(c.type), c.name);
}

TEST(DataType, ComparesParameters) {
  EXPECT_EQ(DataType::timestamp(TimeUnit::Microsecond), DataType::timestamp(TimeUnit::Microsecond));
  // Both sides share the unit, so only the presence of a zone can make them differ.
  EXPECT_NE(DataType::timestamp(TimeUnit::Microsecond), DataType::timestamp(TimeUnit::Microsecond, "UTC"));
  // An empty zone is a zone, not the absence of one.
  EXPECT_NE(DataType::timestamp(TimeUnit::Microsecond), DataType::timestamp(TimeUnit::Microsecond, ""));
  // Same precision, different scale: 12345 would read as 123.45 under one type and 12.345 under
  // the other.
  EXPECT_NE(DataType::decimal128(10, 2), DataType::decimal128(10, 3));
  // Only the unit differs here.
  EXPECT_NE(DataType::time64(TimeUnit::Microsecond), DataType::time64(TimeUnit::Nanosecond));
}

}  // namespace
}  // namespace karvo_arrow
