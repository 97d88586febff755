// Our IPC streams and files against apache-arrow (npm): it decodes ours to
// the same types and bytes, and we decode what it writes to the same values.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "karvo-arrow/ipc/file.h"
#include "karvo-arrow/ipc/stream.h"
#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "tests/arrow/sample_batch.h"
#include "tests/support/paths.h"

namespace karvo_arrow {
namespace {

using nlohmann::json;

// Runs the Node script with `arguments` and returns what it printed. The text goes into a command
// line as it stands, so callers put paths in single quotes themselves.
std::string oracle(const std::string& arguments) {
  auto result = karvo::test::run_command(
      fmt::format("KARVO_NODE_MODULES='{}' node '{}' {}", KARVO_NODE_MODULES, KARVO_ARROW_ORACLE, arguments));
  // A check that doesn't stop the test, because gtest's ASSERT_ macros can't be used in a function
  // that returns a value. After a failed run the caller still gets the output and goes on with it.
  EXPECT_EQ(result.status, 0) << "the apache-arrow oracle failed; run scripts/install-deps";
  return result.out;
}

// The oracle's description of an IPC stream or file; null when it printed none.
json describe(const std::filesystem::path& path) {
  // The last argument turns exceptions off: text that isn't JSON gives a discarded value instead
  // of a throw. The next line makes that null, which the callers' `is_object` checks then report.
  const json seen = json::parse(oracle("describe '" + path.string() + "'"), nullptr, false);
  return seen.is_discarded() ? json() : seen;
}

// Binary mode keeps the bytes as they are on every platform. A file that can't be opened gives an
// empty string, so the failure shows up only when the Arrow reader is given it.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two lower-case digits per byte in memory order, not as a number: an int32 of 1 stored
// little-endian gives "01000000". A size of 0 gives "".
std::string hex(const uint8_t* bytes, int64_t size) {
  std::string out;
  for (int64_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The oracle's text of a cell: texts as themselves, booleans as true/false,
// anything else as the hex of its stored bytes.
json cell(const Array& array, int64_t row) {
  // The null test has to come first, because the bytes stored under a null slot carry no value and
  // could differ between two writers.
  const TypeId id = array.type().id;
  if (array.is_null(row)) return nullptr;
  if (id == TypeId::Boolean) return array.bool_value(row) ? "true" : "false";
  if (id == TypeId::Utf8 || id == TypeId::LargeUtf8) return std::string(array.bytes_value(row));
  // Texts have already returned, so these are raw bytes. They go out as hex because a JSON string
  // has to be UTF-8: two 0xff bytes become "ffff".
  if (is_binary_like(id)) {
    const auto bytes = array.bytes_value(row);
    return hex(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  }
  // Fixed-width values lie one after another in buffer 1. A slice keeps its parent's buffer, so
  // its offset must be added: for an int32 column the width is 32 / 8 = 4, and row 0 at offset 1
  // starts at byte 4. Booleans take a single bit, which this division can't handle, so they are
  // dealt with above.
  const int64_t width = bit_width(id) / 8;
  return hex(array.buffers()[1].data() + (array.offset() + row) * width, width);
}

// What the oracle calls each sample column's type.
const char* const kOracleTypeNames[] = {
    "Bool", "Int8", "Int16", "Int32", "Int64", "Uint8", "Uint16", "Uint32", "Uint64", "Float16", "Float32",
    "Float64", "Utf8", "LargeUtf8", "Binary", "LargeBinary", "Date32<DAY>", "Date64<MILLISECOND>",
    "Time32<SECOND>", "Time32<MILLISECOND>", "Time64<MICROSECOND>", "Time64<NANOSECOND>", "Timestamp<MICROSECOND>",
    "Timestamp<MICROSECOND, UTC>", "Timestamp<MILLISECOND, Europe/Paris>", "Timestamp<SECOND>",
    "Timestamp<NANOSECOND, +05:30>", "Decimal[38e+2]", "Decimal[76e+5]", "Null"};

// Compares the oracle's description with our batches, field by field and then batch by batch.
// `batches` must not be empty, since the schema is taken from the first one. The ASSERT_ lines
// leave only this helper; they guard the indexing that follows them, as looking up a name in a
// null would throw.
void expect_oracle_sees(const std::vector<RecordBatch>& batches, const json& seen) {
  const Schema& schema = batches[0].schema;
  ASSERT_TRUE(seen.is_object());
  ASSERT_EQ(seen["fields"].size(), schema.fields.size());
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    SCOPED_TRACE(schema.fields[i].name);
    EXPECT_EQ(seen["fields"][i]["name"], schema.fields[i].name);
    // Names are matched by position, so a column added to or moved in `sample_batch` needs the
    // same change in `kOracleTypeNames`.
    EXPECT_EQ(seen["fields"][i]["type"], kOracleTypeNames[i]);
    EXPECT_EQ(seen["fields"][i]["nullable"], schema.fields[i].nullable);
  }
  // Batch boundaries have to survive as well, including those of the batch without rows.
  ASSERT_EQ(seen["batches"].size(), batches.size());
  for (size_t b = 0; b < batches.size(); ++b) {
    EXPECT_EQ(seen["batches"][b]["rows"], batches[b].num_rows);
    for (size_t c = 0; c < batches[b].columns.size(); ++c) {
      SCOPED_TRACE(fmt::format("batch {} column {}", b, schema.fields[c].name));
      // Starts as an empty array, not as null, so that a column of the empty batch compares equal
      // to [].
      json expected = json::array();
      for (int64_t r = 0; r < batches[b].num_rows; ++r) expected.push_back(cell(batches[b].columns[c], r));
      EXPECT_EQ(seen["batches"][b]["columns"][c], expected);
    }
  }
}

// Batches of 5, 3, 2 and 0 rows over one schema, 10 rows in all. The slices hold rows 1 to 3 and
// rows 3 to 4 of the first batch.
std::vector<RecordBatch> sample_batches() {
  const RecordBatch batch = karvo::test::sample_batch();
  // Whole, sliced at an odd offset (bitmaps must be shifted), and empty.
  return {batch, batch.slice(1, 3), batch.slice(3, 2), empty_batch(batch.schema)};
}

TEST(ArrowInterop, OracleReadsOurStream) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto batches = sample_batches();
  const auto path = dir->path() / "ours.arrows";
  ASSERT_TRUE(karvo::write_file_atomically(path, *ipc::write_stream(batches[0].schema, batches)));
  expect_oracle_sees(batches, describe(path));
}

TEST(ArrowInterop, OracleReadsOurFile) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto batches = sample_batches();
  const auto path = dir->path() / "ours.arrow";
  auto writer = ipc::FileWriter::create(path, batches[0].schema);
  ASSERT_TRUE(writer);
  for (const auto& batch : batches) ASSERT_TRUE(writer->write(batch));
  // An IPC file ends with the footer that readers look up first, so the writer must be closed
  // before the oracle opens the path.
  ASSERT_TRUE(writer->close());
  expect_oracle_sees(batches, describe(path));
}

// Metadata on the schema and on a field must both arrive, including a key with Arrow's own prefix
// and an empty value. The batch has no rows because only the schema matters here. It also covers a
// field that isn't nullable, which the sample columns all are.
TEST(ArrowInterop, OracleKeepsMetadata) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Schema schema{{{"a", DataType::int64(), false, {{"comment", "the key"}}}}, {{"ARROW:x", "1"}, {"b", ""}}};
  const auto path = dir->path() / "meta.arrows";
  ASSERT_TRUE(karvo::write_file_atomically(path, *ipc::write_stream(schema, {empty_batch(schema)})));
  const json seen = describe(path);
  ASSERT_TRUE(seen.is_object());
  // nlohmann turns a list of pairs that start with a string into an object, so this expects
  // {"ARROW:x":"1","b":""}.
  EXPECT_EQ(seen["metadata"], json({{"ARROW:x", "1"}, {"b", ""}}));
  EXPECT_EQ(seen["fields"][0]["metadata"], json({{"comment", "the key"}}));
  EXPECT_EQ(seen["fields"][0]["nullable"], false);
}

void expect_same(const std::vector<RecordBatch>& expected, const ipc::StreamContents& actual) {
  // The oracle writes one schema for all batches and may regroup rows, so
  // compare the rows column by column across batches.
  ASSERT_EQ(actual.schema, expected[0].schema);
  for (size_t c = 0; c < expected[0].columns.size(); ++c) {
    SCOPED_TRACE(expected[0].schema.fields[c].name);
    json want = json::array();
    json got = json::array();
    for (const auto& batch : expected) {
      for (int64_t r = 0; r < batch.num_rows; ++r) want.push_back(cell(batch.columns[c], r));
    }
    for (const auto& batch : actual.batches) {
      for (int64_t r = 0; r < batch.num_rows; ++r) got.push_back(cell(batch.columns[c], r));
    }
    // Cells are compared in their text form, with fixed-width values as hex, so a float has to
    // come back bit for bit and a null never equals a value.
    EXPECT_EQ(got, want);
  }
}

// A round trip: we write a stream, the oracle reads it and writes it again in each form, and we
// read that back. The values must equal the batches we started from.
TEST(ArrowInterop, WeReadWhatTheOracleRewrites) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto batches = sample_batches();
  const auto ours = dir->path() / "ours.arrows";
  ASSERT_TRUE(karvo::write_file_atomically(ours, *ipc::write_stream(batches[0].schema, batches)));
  for (const char* form : {"stream", "file"}) {
    SCOPED_TRACE(form);
    const auto theirs = dir->path() / (std::string("theirs.") + form);
    oracle(fmt::format("rewrite '{}' '{}' {}", ours.string(), theirs.string(), form));
    const std::string bytes = read_whole(theirs);
    // The two forms are framed differently, so each needs its own reader.
    auto read = std::string(form) == "stream" ? ipc::read_stream(bytes) : ipc::read_file(bytes);
    ASSERT_TRUE(read) << read.error();
    expect_same(batches, *read);
  }
}

// Here the data starts in the oracle, so nothing of our writer is involved and the expected values
// are spelled out by hand. The size checks come before the indexing that depends on them.
TEST(ArrowInterop, WeReadATableTheOracleBuilt) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  for (const char* form : {"stream", "file"}) {
    SCOPED_TRACE(form);
    const auto theirs = dir->path() / (std::string("made.") + form);
    oracle(fmt::format("make '{}' {}", theirs.string(), form));
    const std::string bytes = read_whole(theirs);
    auto read = std::string(form) == "stream" ? ipc::read_stream(bytes) : ipc::read_file(bytes);
    ASSERT_TRUE(read) << read.error();
    const Schema& schema = read->schema;
    ASSERT_EQ(schema.fields.size(), 8u);
    EXPECT_EQ(schema.metadata, Metadata({{"made_by", "oracle"}}));
    const std::vector<DataType> types{DataType::int32(), DataType::int64(), DataType::utf8(), DataType::float64(),
                                      DataType::boolean(), DataType::date32(), DataType::int16(), DataType::float32()};
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(schema.fields[i].type, types[i]) << schema.fields[i].name;
    ASSERT_EQ(read->batches.size(), 1u);
    const RecordBatch& batch = read->batches[0];
    ASSERT_EQ(batch.num_rows, 4);
    const auto& id = batch.columns[0];
    EXPECT_EQ(id.value<int32_t>(0), 1);
    EXPECT_TRUE(id.is_null(2));
    EXPECT_EQ(id.value<int32_t>(3), 4);
    const auto& big = batch.columns[1];
    // Both ends of int64 lie beyond what a JavaScript number holds exactly, so a detour through a
    // double on either side would show here.
    EXPECT_EQ(big.value<int64_t>(0), INT64_MIN);
    EXPECT_TRUE(big.is_null(1));
    EXPECT_EQ(big.value<int64_t>(3), INT64_MAX);
    const auto& name = batch.columns[2];
    EXPECT_EQ(name.bytes_value(0), "alpha");
    EXPECT_TRUE(name.is_null(1));
    // An empty text must stay distinct from the null in row 1.
    EXPECT_EQ(name.bytes_value(2), "");
    EXPECT_EQ(name.bytes_value(3), "ünï");
    const auto& score = batch.columns[3];
    // -1.25 and 1.5 are exact in binary and 1e300 is the same nearest double on both sides, so
    // plain equality works.
    EXPECT_EQ(score.value<double>(1), -1.25);
    EXPECT_EQ(score.value<double>(3), 1e300);
    EXPECT_TRUE(score.is_null(2));
    const auto& ok = batch.columns[4];
    EXPECT_TRUE(ok.bool_value(0));
    EXPECT_FALSE(ok.bool_value(1));
    EXPECT_TRUE(ok.is_null(2));
    const auto& day = batch.columns[5];
    // Date32 counts days from 1970-01-01: 19753 is 2024-01-31, -1 is 1969-12-31 and 0 is the first
    // day itself.
    EXPECT_EQ(day.value<int32_t>(0), 19753);
    EXPECT_TRUE(day.is_null(1));
    EXPECT_EQ(day.value<int32_t>(2), -1);
    EXPECT_EQ(day.value<int32_t>(3), 0);
    const auto& small = batch.columns[6];
    EXPECT_TRUE(small.is_null(0));
    EXPECT_EQ(small.value<int16_t>(1), -32768);
    EXPECT_EQ(small.value<int16_t>(2), 32767);
    EXPECT_EQ(batch.columns[7].value<float>(0), 1.5f);
    EXPECT_TRUE(batch.columns[7].is_null(1));
  }
}

}  // namespace
}  // namespace karvo_arrow
