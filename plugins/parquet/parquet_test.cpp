/*
 * Runs the Parquet plugin through the write fixture and looks at the outcome: the bytes of the
 * file on success, or the exact error text and the absence of a file on refusal. Most refusals sit
 * in one table that compares whole messages, so a change of wording in the plugin has to be
 * repeated here. decimal_bytes is checked directly, without writing a file.
 */
#include "plugins/parquet/parquet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/support/write_fixture.h"
#include "plugins/parquet/column_types.h"

namespace karvo_plugin_parquet {
namespace {

using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;
using karvo_write_fixture::batch_of;
using karvo_write_fixture::ints;
using karvo_write_fixture::strings;

// `sets` is separate from the batches, so a case can ask for no result set or for two with the
// same data.
karvo_write_fixture::WriteOutcome write_parquet(
    const std::vector<karvo_arrow::RecordBatch>& batches, size_t sets = 1) {
  Parquet parquet;
  return karvo_write_fixture::run_write(parquet, "parquet",
                                              karvo_protocol::msg::Json::object(), batches, sets);
}

// Inputs are 128-bit integers for both decimal types; the 256-bit form has to be built byte by
// byte.
karvo_arrow::Array decimals(const DataType& type,
                            std::initializer_list<karvo_arrow::Int128> values) {
  karvo_arrow::ArrayBuilder builder(type);
  for (auto value : values) {
    if (type.id == karvo_arrow::TypeId::Decimal128) {
      builder.append_decimal128(value);
      continue;
    }
    uint8_t bytes[32];
    std::memcpy(bytes, &value, sizeof value);
    // Fills the upper 16 bytes with the sign, so -1 becomes 32 bytes of 0xFF and 1 stays positive.
    // The value's own bytes go first because Arrow decimals are little-endian.
    std::memset(bytes + sizeof value, value < 0 ? 0xFF : 0, sizeof bytes - sizeof value);
    builder.append_fixed_bytes(bytes);
  }
  return builder.finish();
}

TEST(ParquetWrite, WritesAFileThatStartsAndEndsWithTheMagic) {
  auto outcome =
      write_parquet({batch_of({{"n", ints({1, std::nullopt})}, {"s", strings({"a", ""})}})});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  // Compares with a one-element vector of its own first path, so this pins the number of paths,
  // not the path.
  ASSERT_EQ(*outcome.result, std::vector<std::string>{outcome.result->front()});
  EXPECT_EQ(outcome.bytes.substr(0, 4), "PAR1");
  // The closing magic comes after the footer, so it also shows that the writer was closed before
  // the commit.
  EXPECT_EQ(outcome.bytes.substr(outcome.bytes.size() - 4), "PAR1");
  // Metadata keys and the creator text stand uncompressed in the footer, so a plain byte search
  // finds them without a Parquet reader.
  EXPECT_NE(outcome.bytes.find("ARROW:schema"), std::string::npos);
  EXPECT_NE(outcome.bytes.find("karvo version " KARVO_VERSION_TEXT), std::string::npos);
}

// Every refusal leaves nothing at the path; the rows count across batches.
TEST(ParquetWrite, RefusesWhatItCannotStoreBeforeOrInsteadOfAFile) {
  const auto first = batch_of({{"n", ints({1})}});
  // Values sit just past a limit where they can. INT64_MAX / 1000 + 1 seconds is the first count
  // whose milliseconds overflow 64 bits, and 2147484 seconds the first that overflows 32. In the
  // two-batch timestamp case the first batch holds rows 1 and 2 and the null is row 3, so the bad
  // value must be reported as row 4.
  const struct {
    const char* name;
    std::vector<karvo_arrow::RecordBatch> batches;
    size_t sets;
    const char* error;
  } cases[] = {
      {"two result sets", {first}, 2, "parquet writes exactly one result set per file, got 2"},
      {"no result set", {first}, 0, "parquet writes exactly one result set per file, got 0"},
      {"negative scale",
       {batch_of({{"d", decimals(DataType::decimal128(5, -1), {1})}})},
       1,
       "column `d` has the type Decimal128(5, -1), which Parquet can't store; a Parquet decimal "
       "needs a precision "
       "from 1 to 38 and a scale from 0 to the precision"},
      {"scale above precision",
       {batch_of({{"d", decimals(DataType::decimal256(5, 6), {1})}})},
       1,
       "column `d` has the type Decimal256(5, 6), which Parquet can't store; a Parquet decimal "
       "needs a precision "
       "from 1 to 76 and a scale from 0 to the precision"},
      {"decimal wider than its precision",
       {batch_of({{"d", decimals(DataType::decimal128(3, 0), {1, 99999})}})},
       1,
       "column `d` has a Decimal128(3, 0) value at row 2 with more digits than its precision"},
      {"seconds beyond milliseconds",
       {batch_of({{"t", ints({0, 1}, DataType::timestamp(TimeUnit::Second, "UTC"))}}),
        batch_of({{"t", ints({std::nullopt, INT64_MAX / 1000 + 1},
                             DataType::timestamp(TimeUnit::Second, "UTC"))}})},
       1,
       "column `t` has a Timestamp(Second, Some(\"UTC\")) value at row 4 that is out of range in "
       "milliseconds, the "
       "unit Parquet stores it in"},
      {"negative seconds beyond milliseconds",
       {batch_of({{"t", ints({INT64_MIN / 1000 - 1}, DataType::timestamp(TimeUnit::Second))}})},
       1,
       "column `t` has a Timestamp(Second, None) value at row 1 that is out of range in "
       "milliseconds, the unit "
       "Parquet stores it in"},
      {"time of day in seconds beyond milliseconds",
       {batch_of({{"t", ints({2'147'484}, DataType::time32(TimeUnit::Second))}})},
       1,
       "column `t` has a Time32(Second) value at row 1 that is out of range in milliseconds, the "
       "unit Parquet "
       "stores it in"},
      {"a later batch of other types",
       {first, batch_of({{"n", strings({"1"})}})},
       1,
       "a later Arrow frame of result set `rows` has column 1 (`n`) as Utf8, the first frame had Int64"},
      {"date beyond 32-bit days",
       {batch_of({{"d", ints({0, INT64_MAX}, DataType::date64())}})},
       1,
       "column `d` has a Date64 value at row 2 that is out of range in days, the unit Parquet "
       "stores it in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = write_parquet(c.batches, c.sets);
    // An ASSERT ends the whole test, so the cases after a wrongly accepted one don't run; the
    // trace above names the case.
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), c.error);
    // Value errors appear after the file was created, so this also checks that an uncommitted file
    // never shows up at the path.
    EXPECT_FALSE(outcome.file_exists);
  }
}

TEST(ParquetWrite, RefusesAResultSetWithoutColumns) {
  karvo_arrow::RecordBatch empty;
  // Rows without columns: the refusal must depend on the empty schema, not on the row count.
  empty.num_rows = 3;
  auto outcome = write_parquet({empty});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(),
            "parquet can't write a result set without columns; readers refuse a Parquet file that "
            "has none");
  EXPECT_FALSE(outcome.file_exists);
}

TEST(DecimalBytes, IsTheSmallestWidthForThePrecision) {
  // The pairs sit on both sides of a width change. One signed byte reaches 127, enough for 99 but
  // not 999, so precision 2 takes one byte and 3 takes two. Four bytes reach 2147483647, which
  // holds nine digits but not ten; eight bytes hold 18 digits but not 19.
  const struct {
    int32_t precision;
    int32_t bytes;
  } cases[] = {{1, 1},  {2, 1},  {3, 2},  {4, 2},   {5, 3},   {9, 4},
               {10, 5}, {18, 8}, {19, 9}, {38, 16}, {39, 17}, {76, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precision);
    EXPECT_EQ(decimal_bytes(c.precision), c.bytes);
  }
}

}  // namespace
}  // namespace karvo_plugin_parquet
