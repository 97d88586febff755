// Parquet files written by the plugin, read back by DuckDB, by parquet-wasm
// into Arrow and by hyparquet, and compared value by value: DuckDB sees the
// same names, order, types and values; the Arrow reader gets the exact Arrow
// types back from the stored schema.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/decimal.h"
#include "karvo-arrow/ipc/stream.h"
#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/base64.h"
#include "plugins/parquet/parquet.h"
#include "tests/support/paths.h"
#include "tests/support/write_fixture.h"

namespace karvo_plugin_parquet {
namespace {

using karvo_arrow::Array;
using karvo_arrow::DataType;
using karvo_arrow::RecordBatch;
using karvo_arrow::TimeUnit;
using karvo_arrow::TypeId;
using nlohmann::json;

constexpr int64_t kMillisPerDay = 86'400'000;

// Runs one reader in Node and returns the JSON it prints. A failed run is recorded without
// stopping the test, and unreadable output becomes a null value, which callers catch with
// ASSERT_TRUE(is_object()). The paths sit inside single quotes in the command, so they must not
// contain one themselves.
json run_oracle(const std::string& script, const std::string& command,
                const std::filesystem::path& file) {
  auto result =
      karvo::test::run_command(fmt::format("KARVO_NODE_MODULES='{}' node '{}' {} '{}'",
                                           KARVO_NODE_MODULES, script, command, file.string()));
  EXPECT_EQ(result.status, 0) << "the " << command << " oracle failed; run scripts/install-deps";
  // The last argument turns parse exceptions off: bad text gives a discarded value instead of a
  // throw.
  const json seen = json::parse(result.out, nullptr, false);
  return seen.is_discarded() ? json() : seen;
}

json duckdb(const std::filesystem::path& file) {
  return run_oracle(KARVO_PARQUET_ORACLE, "duckdb", file);
}
json arrow_reader(const std::filesystem::path& file) {
  return run_oracle(KARVO_ARROW_ORACLE, "parquet", file);
}

// A written file in a folder of its own.
class Written {
 public:
  // Runs the plugin over the batches and stores the bytes it produced. Tests pass a small
  // row_group_rows to force many row groups without large data. The checks are EXPECT because a
  // constructor can't use ASSERT, so after a failed write the test still goes on to the readers.
  explicit Written(const std::vector<RecordBatch>& batches,
                   int64_t row_group_rows = karvo_parquet::WriterOptions::kRowGroupRows)
      : folder_(*karvo::TempDir::create()), path_(folder_.path() / "out.parquet") {
    Parquet parquet(row_group_rows);
    auto outcome = karvo_write_fixture::run_write(
        parquet, "parquet", karvo_protocol::msg::Json::object(), batches);
    EXPECT_TRUE(outcome.result) << (outcome.result ? "" : outcome.result.error());
    EXPECT_TRUE(karvo::write_file_atomically(path_, outcome.bytes));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialised in this order, and path_ is built
  // from the folder's path.
  karvo::TempDir folder_;
  std::filesystem::path path_;
};

// Two lower-case digits per byte, in memory order, so on a little-endian machine the int32 value 1
// gives "01000000".
std::string hex(const void* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i)
    out += fmt::format("{:02x}", static_cast<const uint8_t*>(bytes)[i]);
  return out;
}

std::string unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return "SECOND";
    case TimeUnit::Millisecond:
      return "MILLISECOND";
    case TimeUnit::Microsecond:
      return "MICROSECOND";
    case TimeUnit::Nanosecond:
      return "NANOSECOND";
  }
  return "";
}

// Parquet has no unit of seconds: they are stored as milliseconds, and
// parquet-wasm keeps them so.
DataType as_read_by_arrow(DataType type) {
  // Only these two types can carry seconds here. Everything else, time zone included, passes
  // through unchanged.
  if ((type.id == TypeId::Time32 || type.id == TypeId::Timestamp) &&
      type.unit == TimeUnit::Second) {
    type.unit = TimeUnit::Millisecond;
  }
  return type;
}

// What apache-arrow calls the type.
std::string arrow_type_name(const DataType& type) {
  switch (type.id) {
    case TypeId::Null:
      return "Null";
    case TypeId::Boolean:
      return "Bool";
    case TypeId::Int8:
      return "Int8";
    case TypeId::Int16:
      return "Int16";
    case TypeId::Int32:
      return "Int32";
    case TypeId::Int64:
      return "Int64";
    case TypeId::UInt8:
      return "Uint8";
    case TypeId::UInt16:
      return "Uint16";
    case TypeId::UInt32:
      return "Uint32";
    case TypeId::UInt64:
      return "Uint64";
    case TypeId::Float16:
      return "Float16";
    case TypeId::Float32:
      return "Float32";
    case TypeId::Float64:
      return "Float64";
    case TypeId::Utf8:
      return "Utf8";
    case TypeId::LargeUtf8:
      return "LargeUtf8";
    case TypeId::Binary:
      return "Binary";
    case TypeId::LargeBinary:
      return "LargeBinary";
    case TypeId::Date32:
      return "Date32<DAY>";
    case TypeId::Date64:
      return "Date64<MILLISECOND>";
    case TypeId::Time32:
      return "Time32<" + unit_name(type.unit) + ">";
    case TypeId::Time64:
      return "Time64<" + unit_name(type.unit) + ">";
    // The zone is added only when there is one, as in "Timestamp<MICROSECOND, Europe/Paris>".
    case TypeId::Timestamp:
      return "Timestamp<" + unit_name(type.unit) + (type.timezone ? ", " + *type.timezone : "") +
             ">";
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      // A plus sign is written only for a positive scale: decimal(9, 2) gives "Decimal[9e+2]" and
      // decimal(38, 0) gives "Decimal[38e0]".
      return fmt::format("Decimal[{}e{}{}]", type.precision, type.scale > 0 ? "+" : "", type.scale);
  }
  return "";
}

// What DuckDB calls the type it reads; precisions above 38 come back as DOUBLE.
std::string duckdb_type_name(const DataType& type) {
  switch (type.id) {
    // A column of type Null is expected back as INTEGER, the same name as Int32; its cells are all
    // null.
    case TypeId::Null:
    case TypeId::Int32:
      return "INTEGER";
    case TypeId::Boolean:
      return "BOOLEAN";
    case TypeId::Int8:
      return "TINYINT";
    case TypeId::Int16:
      return "SMALLINT";
    case TypeId::Int64:
      return "BIGINT";
    case TypeId::UInt8:
      return "UTINYINT";
    case TypeId::UInt16:
      return "USMALLINT";
    case TypeId::UInt32:
      return "UINTEGER";
    case TypeId::UInt64:
      return "UBIGINT";
    // Half floats are expected back widened to FLOAT.
    case TypeId::Float16:
    case TypeId::Float32:
      return "FLOAT";
    case TypeId::Float64:
      return "DOUBLE";
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return "VARCHAR";
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return "BLOB";
    case TypeId::Date32:
    case TypeId::Date64:
      return "DATE";
    case TypeId::Time32:
      return "TIME";
    case TypeId::Time64:
      return type.unit == TimeUnit::Nanosecond ? "TIME_NS" : "TIME";
    // The zone is tested before the unit, so a zoned nanosecond column gets the zoned name and not
    // TIMESTAMP_NS. duckdb_cell relies on the same order when it picks the unit of the value.
    case TypeId::Timestamp:
      if (type.timezone) return "TIMESTAMP WITH TIME ZONE";
      return type.unit == TimeUnit::Nanosecond ? "TIMESTAMP_NS" : "TIMESTAMP";
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      // The precision decides, not the storage width: decimal256(20, 4) is still expected as
      // DECIMAL(20,4).
      return type.precision > 38 ? "DOUBLE"
                                 : fmt::format("DECIMAL({},{})", type.precision, type.scale);
  }
  return "";
}

// Rounds down instead of towards zero; the divisor must be positive. One millisecond before 1970
// is -1, and -1 / 86,400,000 is 0 with remainder -1, so the result is day -1. Plain division would
// give day 0.
int64_t floor_div(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Brings a time to microseconds. The nanosecond case drops the remainder and is reached only for
// timestamps with a zone, since duckdb_cell keeps other nanosecond values whole. The zoned
// nanosecond test values are multiples of 1000, so nothing is lost there.
int64_t scale_to_micros(int64_t value, TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return value * 1'000'000;
    case TimeUnit::Millisecond:
      return value * 1000;
    case TimeUnit::Microsecond:
      return value;
    case TimeUnit::Nanosecond:
      return value / 1000;
  }
  return value;
}

// The oracle's canonical text of a cell as DuckDB should read it.
json duckdb_cell(const Array& array, int64_t row) {
  const DataType& type = array.type();
  // Checked before the switch, because the value under a null slot means nothing.
  if (array.is_null(row)) return nullptr;
  switch (type.id) {
    case TypeId::Null:
      return nullptr;
    case TypeId::Boolean:
      return array.bool_value(row) ? "true" : "false";
    case TypeId::Int8:
      return std::to_string(array.value<int8_t>(row));
    case TypeId::Int16:
      return std::to_string(array.value<int16_t>(row));
    // Date32 already counts days, so it is printed like a plain integer.
    case TypeId::Int32:
    case TypeId::Date32:
      return std::to_string(array.value<int32_t>(row));
    case TypeId::Int64:
      return std::to_string(array.value<int64_t>(row));
    case TypeId::UInt8:
      return std::to_string(array.value<uint8_t>(row));
    case TypeId::UInt16:
      return std::to_string(array.value<uint16_t>(row));
    case TypeId::UInt32:
      return std::to_string(array.value<uint32_t>(row));
    case TypeId::UInt64:
      return std::to_string(array.value<uint64_t>(row));
    // Floats are compared as numbers by expect_same_cell.
    case TypeId::Float16:
      // Floats are returned as JSON numbers, not text; that is how expect_same_cell recognises
      // them.
      return karvo_arrow::half_to_float(array.value<uint16_t>(row));
    case TypeId::Float32:
      return array.value<float>(row);
    case TypeId::Float64:
      return array.value<double>(row);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return std::string(array.bytes_value(row));
    case TypeId::Binary:
    case TypeId::LargeBinary: {
      const auto bytes = array.bytes_value(row);
      return hex(bytes.data(), bytes.size());
    }
    case TypeId::Date64:
      // Milliseconds become whole days, rounded down: 3 days and 5 ms gives "3", and -1 ms gives
      // "-1".
      return std::to_string(floor_div(array.value<int64_t>(row), kMillisPerDay));
    case TypeId::Time32:
      return std::to_string(scale_to_micros(array.value<int32_t>(row), type.unit));
    case TypeId::Time64:
      // Nanoseconds stay as they are, to match the TIME_NS type; other units become microseconds.
      return std::to_string(type.unit == TimeUnit::Nanosecond
                                ? array.value<int64_t>(row)
                                : scale_to_micros(array.value<int64_t>(row), type.unit));
    case TypeId::Timestamp:
      // Mirrors duckdb_type_name: only a nanosecond timestamp without a zone keeps its unit.
      if (type.unit == TimeUnit::Nanosecond && !type.timezone)
        return std::to_string(array.value<int64_t>(row));
      return std::to_string(scale_to_micros(array.value<int64_t>(row), type.unit));
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      // DuckDB returns these as DOUBLE, which can't hold so many digits, so the marker tells
      // expect_same_cell to leave the cell out. The Arrow reader still compares them byte for
      // byte.
      if (type.precision > 38) return "skip";
      // The width is passed in bytes: 16 for Decimal128 and 32 for Decimal256.
      return karvo_arrow::decimal_text(array.fixed_bytes(row), karvo_arrow::bit_width(type.id) / 8,
                                       type.scale);
  }
  return nullptr;
}

// Compares one cell. The skip marker passes at once, floats are compared as numbers parsed from
// the reader's text, and everything else, nulls included, must be equal as JSON. A null seen where
// a float was wanted is not a string, so it falls through to the last check and fails.
void expect_same_cell(const json& seen, const json& expected) {
  if (expected == "skip") return;
  if (expected.is_number_float() && seen.is_string()) {
    const double value = std::strtod(seen.get<std::string>().c_str(), nullptr);
    const double wanted = expected.get<double>();
    // NaN is unequal even to itself, so it needs its own check, and its sign is not compared.
    if (std::isnan(wanted)) {
      EXPECT_TRUE(std::isnan(value)) << seen;
      return;
    }
    // DuckDB prints the shortest text of its FLOAT or DOUBLE; compare as floats when the value is
    // one.
    if (static_cast<double>(static_cast<float>(wanted)) == wanted) {
      EXPECT_EQ(static_cast<float>(std::strtof(seen.get<std::string>().c_str(), nullptr)),
                static_cast<float>(wanted))
          << seen;
    } else {
      EXPECT_EQ(value, wanted) << seen;
    }
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(value), std::signbit(wanted)) << seen;
    return;
  }
  EXPECT_EQ(seen, expected);
}

// Joins the batches end to end and turns them into one list of cells per column. The cell function
// chooses whose text is produced: duckdb_cell or arrow_cell. Batches without rows still give one
// empty list per column, so the number of columns is kept.
std::vector<std::vector<json>> expected_columns(const std::vector<RecordBatch>& batches,
                                                json (*cell)(const Array&, int64_t)) {
  std::vector<std::vector<json>> columns(batches.empty() ? 0 : batches[0].schema.fields.size());
  for (const auto& batch : batches) {
    for (size_t c = 0; c < batch.columns.size(); ++c) {
      for (int64_t r = 0; r < batch.num_rows; ++r) columns[c].push_back(cell(batch.columns[c], r));
    }
  }
  return columns;
}

// Checks the schema first, then each cell, then the compression. It needs at least one batch, as
// names and types come from the first. A failed ASSERT leaves only this function, so the calling
// test goes on.
void expect_duckdb_reads(const std::filesystem::path& file,
                         const std::vector<RecordBatch>& batches) {
  const json seen = duckdb(file);
  ASSERT_TRUE(seen.is_object());
  const auto& fields = batches[0].schema.fields;
  // Sizes are asserted before the loops because indexing a const JSON array past its end is
  // undefined behaviour.
  ASSERT_EQ(seen["columns"].size(), fields.size());
  for (size_t c = 0; c < fields.size(); ++c) {
    EXPECT_EQ(seen["columns"][c]["name"], fields[c].name);
    EXPECT_EQ(seen["columns"][c]["type"], duckdb_type_name(fields[c].type)) << fields[c].name;
  }
  const auto expected = expected_columns(batches, duckdb_cell);
  // All columns have the same length, so the first one gives the row count.
  const size_t rows = expected.empty() ? 0 : expected[0].size();
  ASSERT_EQ(seen["rows"].size(), rows);
  for (size_t c = 0; c < fields.size(); ++c) {
    SCOPED_TRACE(fields[c].name);
    for (size_t r = 0; r < rows; ++r) {
      SCOPED_TRACE(r);
      // DuckDB's result is ordered by row and the expected cells by column, hence the swapped
      // indexes.
      expect_same_cell(seen["rows"][r][c], expected[c][r]);
    }
  }
  // Each row group must list SNAPPY as its only codec. A file without row groups passes.
  for (const auto& group : seen["row_groups"]) EXPECT_EQ(group["codecs"], json::array({"SNAPPY"}));
}

// The Arrow reader's text of a cell: the hex of its stored bytes, as the
// value comes back in its original Arrow type.
json arrow_cell(const Array& array, int64_t row) {
  const TypeId id = array.type().id;
  if (array.is_null(row)) return nullptr;
  // Must come before the fixed-width path: a boolean is one bit, and 1 / 8 would give a width of 0
  // bytes.
  if (id == TypeId::Boolean) return array.bool_value(row) ? "true" : "false";
  if (id == TypeId::Utf8 || id == TypeId::LargeUtf8) return std::string(array.bytes_value(row));
  if (karvo_arrow::is_binary_like(id)) {
    const auto bytes = array.bytes_value(row);
    return hex(bytes.data(), bytes.size());
  }
  if (id == TypeId::Date64) {
    // Stored as days: an instant inside a day comes back as the day's start.
    const int64_t day_start = floor_div(array.value<int64_t>(row), kMillisPerDay) * kMillisPerDay;
    // The bytes of the local variable stand in for the stored ones: -1 ms becomes -86,400,000
    // before it is turned to hex.
    return hex(&day_start, sizeof day_start);
  }
  // Seconds come back as milliseconds, as as_read_by_arrow says for the type. The largest time of
  // day, 86,399 s, becomes 86,399,000 and still fits in 32 bits.
  if (array.type().unit == TimeUnit::Second && id == TypeId::Time32) {
    const int32_t millis = array.value<int32_t>(row) * 1000;
    return hex(&millis, sizeof millis);
  }
  if (array.type().unit == TimeUnit::Second && id == TypeId::Timestamp) {
    const int64_t millis = array.value<int64_t>(row) * 1000;
    return hex(&millis, sizeof millis);
  }
  const int64_t width = karvo_arrow::bit_width(id) / 8;
  // Buffer 1 holds the values, and raw access does not apply the slice's offset by itself. In a
  // batch made by slice(1, 2), row 0 lies at index 1; without the offset the expected bytes would
  // be those of another row.
  return hex(array.buffers()[1].data() + (array.offset() + row) * width,
             static_cast<size_t>(width));
}

// Checks the names, types and values that the Arrow reader returns. As in expect_duckdb_reads, at
// least one batch is needed.
void expect_arrow_reader_reads(const std::filesystem::path& file,
                               const std::vector<RecordBatch>& batches) {
  const json seen = arrow_reader(file);
  ASSERT_TRUE(seen.is_object());
  const auto& fields = batches[0].schema.fields;
  ASSERT_EQ(seen["fields"].size(), fields.size());
  for (size_t c = 0; c < fields.size(); ++c) {
    EXPECT_EQ(seen["fields"][c]["name"], fields[c].name);
    EXPECT_EQ(seen["fields"][c]["type"], arrow_type_name(as_read_by_arrow(fields[c].type)))
        << fields[c].name;
    // Every Parquet column is OPTIONAL, so the reader takes every field as nullable.
    EXPECT_EQ(seen["fields"][c]["nullable"], true) << fields[c].name;
  }
  // The reader cuts its own batches; compare the columns end to end.
  const auto expected = expected_columns(batches, arrow_cell);
  for (size_t c = 0; c < fields.size(); ++c) {
    SCOPED_TRACE(fields[c].name);
    // Starts as an empty array, not as null, so that a column without rows equals the empty
    // expected list.
    json cells = json::array();
    for (const auto& batch : seen["batches"]) {
      for (const auto& cell : batch["columns"][c]) cells.push_back(cell);
    }
    EXPECT_EQ(cells, json(expected[c]));
  }
}

RecordBatch batch_of(std::vector<std::pair<std::string, Array>> columns) {
  return karvo_write_fixture::batch_of(std::move(columns));
}

// Calls append once for each row index. The callback must add exactly one value or null per call,
// otherwise the column's length would not match the others in its batch.
Array build(const DataType& type, size_t rows,
            const std::function<void(karvo_arrow::ArrayBuilder&, size_t)>& append) {
  karvo_arrow::ArrayBuilder builder(type);
  for (size_t r = 0; r < rows; ++r) append(builder, r);
  return builder.finish();
}

// Makes any column stored as a signed integer, so dates, times and timestamps are built here too.
// An empty optional becomes a null.
Array ints(const DataType& type, std::vector<std::optional<int64_t>> values) {
  return build(type, values.size(), [&](karvo_arrow::ArrayBuilder& b, size_t r) {
    values[r] ? b.append_int(*values[r]) : b.append_null();
  });
}

// Kept apart from ints because values such as UINT64_MAX don't fit in int64_t.
Array uints(const DataType& type, std::vector<std::optional<uint64_t>> values) {
  return build(type, values.size(), [&](karvo_arrow::ArrayBuilder& b, size_t r) {
    values[r] ? b.append_uint(*values[r]) : b.append_null();
  });
}

// Takes doubles for every float width. The expected cells are read back from the built array, so a
// value such as 0.1 in a float32 column is compared after narrowing.
Array floats(const DataType& type, std::vector<std::optional<double>> values) {
  return build(type, values.size(), [&](karvo_arrow::ArrayBuilder& b, size_t r) {
    values[r] ? b.append_float(*values[r]) : b.append_null();
  });
}

// Serves text and binary alike. The strings carry their own length, so zero bytes inside them are
// kept.
Array texts(const DataType& type, std::vector<std::optional<std::string>> values) {
  return build(type, values.size(), [&](karvo_arrow::ArrayBuilder& b, size_t r) {
    if (!values[r]) return b.append_null();
    EXPECT_TRUE(b.append_bytes(*values[r]));
  });
}

// __int128 is a compiler extension; the prefix keeps pedantic builds from warning about it.
__extension__ typedef unsigned __int128 UInt128;
using Int256 = std::array<uint64_t, 4>;  // little-endian limbs

// Widens with the sign: the upper two limbs are all ones for a negative value and zero otherwise.
// For -5 the lowest limb is 2^64 - 5 and the other three are all ones.
Int256 int256_of(karvo_arrow::Int128 value) {
  const auto bits = static_cast<UInt128>(value);
  const uint64_t fill = value < 0 ? ~uint64_t{0} : 0;
  return {static_cast<uint64_t>(bits), static_cast<uint64_t>(bits >> 64), fill, fill};
}

// 10^digits - 1, negated when asked.
Int256 nines(int digits, bool negative) {
  // Starts at 1 and multiplies by ten once per digit: for 2 digits 1, 10, 100, then 99 after the
  // subtraction. The largest use, 76 digits, stays below 2^255, so the sign bit is free.
  Int256 value{1, 0, 0, 0};
  for (int d = 0; d < digits; ++d) {
    UInt128 carry = 0;
    for (auto& limb : value) {
      // The product is formed in 128 bits; its low half stays in the limb and the rest, at most 9,
      // carries into the next one.
      const UInt128 product = static_cast<UInt128>(limb) * 10 + carry;
      limb = static_cast<uint64_t>(product);
      carry = product >> 64;
    }
  }
  // minus one, then the two's complement negation when negative
  for (auto& limb : value) {
    // Subtracts one with borrow. A zero limb wraps to all ones and passes the borrow on; the first
    // limb that was not zero ends the loop.
    if (limb-- != 0) break;
  }
  if (!negative) return value;
  // Negation is every bit inverted plus one; the one enters as the first carry.
  UInt128 carry = 1;
  for (auto& limb : value) {
    const UInt128 sum = static_cast<UInt128>(~limb) + carry;
    limb = static_cast<uint64_t>(sum);
    carry = sum >> 64;
  }
  return value;
}

Array decimals(const DataType& type, std::vector<std::optional<Int256>> values) {
  return build(type, values.size(), [&](karvo_arrow::ArrayBuilder& b, size_t r) {
    if (!values[r]) return b.append_null();
    // The limbs lie lowest first, so their memory is already a little-endian number. For a
    // decimal128 the lower 16 bytes are complete by themselves, since 38 nines are below 2^127.
    b.append_fixed_bytes(reinterpret_cast<const uint8_t*>(values[r]->data()));
  });
}

// Midnight UTC on 1 January of the years 1600 and 2500. In nanoseconds the later one would be
// about 1.67e19, beyond int64_t, so the nanosecond columns use values near 9e18 instead.
constexpr int64_t kYear1600Seconds = -11'676'096'000;
constexpr int64_t kYear2500Seconds = 16'725'225'600;

// One column per type or special case, four rows each. Row 2 is null everywhere except in "no
// null", and the other rows hold limits, zeros, negatives and empty strings. The tests slice this
// batch and read cells by row number, so a new column needs four rows and a changed order breaks
// them.
RecordBatch edge_batch() {
  // Characters of one, two, three and four UTF-8 bytes, up to the last code point, U+10FFFF.
  const std::string every_plane = "a\u00e9\u4e2d\U0001F600\U00020000\U000E0001\U000F0000\U0010FFFF";
  const auto ts = [](TimeUnit unit, std::optional<std::string> zone) {
    return DataType::timestamp(unit, zone);
  };
  RecordBatch batch = batch_of({
      {"bool", build(DataType::boolean(), 4,
                     [](auto& b, size_t r) { r == 2 ? b.append_null() : b.append_bool(r != 1); })},
      {"i8", ints(DataType::int8(), {-128, 127, std::nullopt, 0})},
      {"i16", ints(DataType::int16(), {-32768, 32767, std::nullopt, 1})},
      {"i32", ints(DataType::int32(), {INT32_MIN, INT32_MAX, std::nullopt, -1})},
      {"i64", ints(DataType::int64(), {INT64_MIN, INT64_MAX, std::nullopt, 0})},
      {"u8", uints(DataType::uint8(), {0, 255, std::nullopt, 1})},
      {"u16", uints(DataType::uint16(), {0, 65535, std::nullopt, 1})},
      {"u32", uints(DataType::uint32(), {0, UINT32_MAX, std::nullopt, 1})},
      {"u64", uints(DataType::uint64(), {0, UINT64_MAX, std::nullopt, 1})},
      {"f16", floats(DataType::float16(), {1.5, -0.0, std::nullopt, 65504})},
      {"f32", floats(DataType::float32(), {0.1, -INFINITY, std::nullopt, 3.4e38})},
      {"f64", floats(DataType::float64(), {1e-300, NAN, std::nullopt, -0.0})},
      {"text", texts(DataType::utf8(), {"", every_plane, std::nullopt, "line\nbreak"})},
      {"large text", texts(DataType::large_utf8(), {every_plane, "", std::nullopt, "\"quoted\""})},
      {"bytes", texts(DataType::binary(), {"", std::string("\0\xff", 2), std::nullopt, "abc"})},
      {"large bytes",
       texts(DataType::large_binary(), {"x", "", std::nullopt, std::string(3, '\0')})},
      {"all null",
       ints(DataType::int64(), {std::nullopt, std::nullopt, std::nullopt, std::nullopt})},
      {"no null", texts(DataType::utf8(), {"w", "x", "y", "z"})},
      {"nulls", Array::nulls(DataType::null(), 4)},
      {"date32", ints(DataType::date32(), {-719162, 0, std::nullopt, 2932896})},
      {"date64",
       ints(DataType::date64(), {-1, 3 * kMillisPerDay + 5, std::nullopt, -365 * kMillisPerDay})},
      {"time32 s", ints(DataType::time32(TimeUnit::Second), {0, 86399, std::nullopt, 3600})},
      {"time32 ms",
       ints(DataType::time32(TimeUnit::Millisecond), {0, 86'399'999, std::nullopt, 1})},
      {"time64 us",
       ints(DataType::time64(TimeUnit::Microsecond), {0, 86'399'999'999, std::nullopt, 1})},
      {"time64 ns",
       ints(DataType::time64(TimeUnit::Nanosecond), {0, 86'399'999'999'999, std::nullopt, 1})},
      {"ts s", ints(ts(TimeUnit::Second, std::nullopt),
                    {kYear1600Seconds, kYear2500Seconds, std::nullopt, 0})},
      {"ts ms utc", ints(ts(TimeUnit::Millisecond, "UTC"),
                         {kYear1600Seconds * 1000 + 1, kYear2500Seconds * 1000, std::nullopt, -1})},
      {"ts us paris",
       ints(ts(TimeUnit::Microsecond, "Europe/Paris"),
            {kYear1600Seconds * 1'000'000 - 1, kYear2500Seconds * 1'000'000, std::nullopt, 0})},
      {"ts ns", ints(ts(TimeUnit::Nanosecond, std::nullopt),
                     {-9'000'000'000'000'000'000, 9'000'000'000'000'000'001, std::nullopt, -1})},
      {"ts ns offset",
       ints(ts(TimeUnit::Nanosecond, "+05:30"),
            {-9'000'000'000'000'000'000, 9'000'000'000'000'001'000, std::nullopt, 1000})},
      {"dec 38 0", decimals(DataType::decimal128(38, 0),
                            {nines(38, true), nines(38, false), std::nullopt, int256_of(0)})},
      {"dec 38 38", decimals(DataType::decimal128(38, 38),
                             {nines(38, false), nines(38, true), std::nullopt, int256_of(-1)})},
      {"dec 9 2", decimals(DataType::decimal128(9, 2),
                           {int256_of(-5), nines(9, false), std::nullopt, nines(9, true)})},
      {"dec256 20 4", decimals(DataType::decimal256(20, 4),
                               {nines(20, true), int256_of(12345), std::nullopt, int256_of(0)})},
      {"dec256 76 10", decimals(DataType::decimal256(76, 10),
                                {nines(76, true), nines(76, false), std::nullopt, int256_of(-7)})},
  });
  // A field without nulls that says so still reads back.
  for (auto& field : batch.schema.fields) field.nullable = field.name != "no null";
  return batch;
}

TEST(ParquetOracle, ReadersGetValuesAtTheEdgesBack) {
  // Seven rows in three batches: all four, then rows 1 and 2, then row 3. The slices start past
  // row 0, so a writer that ignored an array's offset would give wrong values.
  const std::vector<RecordBatch> batches = {edge_batch(), edge_batch().slice(1, 2),
                                            edge_batch().slice(3, 1)};
  const Written file(batches);
  expect_duckdb_reads(file.path(), batches);
  expect_arrow_reader_reads(file.path(), batches);
}

// Every precision from 1 to 76, at its largest and smallest value.
TEST(ParquetOracle, ReadersGetEveryDecimalWidthBack) {
  std::vector<std::pair<std::string, Array>> columns;
  for (int precision = 1; precision <= 76; ++precision) {
    // Precision 38 is the most a decimal128 holds, so 39 and up use decimal256. The scale varies
    // with the precision: p1 has scale 0, p38 has 19 and p76 has 25.
    const DataType type = precision <= 38 ? DataType::decimal128(precision, precision / 2)
                                          : DataType::decimal256(precision, precision / 3);
    columns.emplace_back(fmt::format("p{}", precision),
                         decimals(type, {nines(precision, false), nines(precision, true),
                                         std::nullopt, int256_of(-1)}));
  }
  const std::vector<RecordBatch> batches = {batch_of(columns)};
  const Written file(batches);
  // Above precision 38 this compares only names, types and nulls; the values are checked by the
  // Arrow reader below.
  expect_duckdb_reads(file.path(), batches);
  expect_arrow_reader_reads(file.path(), batches);
}

TEST(ParquetOracle, AnEmptyResultSetKeepsItsSchema) {
  const RecordBatch empty = karvo_arrow::empty_batch(edge_batch().schema);
  const Written file({empty});
  const json seen = duckdb(file.path());
  ASSERT_TRUE(seen.is_object());
  EXPECT_TRUE(seen["rows"].empty());
  // Checked here because the loop over row groups in expect_duckdb_reads would accept an extra
  // empty group.
  EXPECT_TRUE(seen["row_groups"].empty());
  expect_duckdb_reads(file.path(), {empty});
  expect_arrow_reader_reads(file.path(), {empty});
}

// The column `n` counts rows from 0 across batches of the given sizes.
std::vector<RecordBatch> counting_batches(const std::vector<int64_t>& sizes) {
  std::vector<RecordBatch> batches;
  // Captured by reference and never reset, so sizes {2, 3} give 0, 1 and then 2, 3, 4.
  int64_t next = 0;
  for (int64_t size : sizes) {
    batches.push_back(batch_of({{"n", build(DataType::int64(), static_cast<size_t>(size),
                                            [&](auto& b, size_t) { b.append_int(next++); })}}));
  }
  return batches;
}

TEST(ParquetOracle, RowGroupsHoldAtMostAMillionRows) {
  // 2^20 rows. The files below are written with the default limit, so this must equal
  // WriterOptions::kRowGroupRows.
  constexpr int64_t kGroup = 1'048'576;
  const struct {
    const char* name;
    std::vector<int64_t> batch_sizes;
    std::vector<int64_t> groups;
  } cases[] = {
      {"exactly one group", {kGroup}, {kGroup}},
      {"one row more", {kGroup - 1, 2}, {kGroup, 1}},
      {"several, batches crossing the limits",
       {300'000, 900'000, 300'000, 1'000'000},
       {kGroup, kGroup, 402'848}},
      {"batches of one row", {1, 1, 1, 1, 1}, {5}},
  };
  // Groups are filled across batch borders. In the third case 2,500,000 rows fill two groups,
  // 2,097,152 rows, and leave 402,848. Five batches of one row end up in a single group.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written file(counting_batches(c.batch_sizes));
    // This command answers with totals instead of cells, so millions of values don't pass through
    // JSON.
    const json seen = run_oracle(KARVO_PARQUET_ORACLE, "sequence", file.path());
    ASSERT_TRUE(seen.is_object());
    int64_t total = 0;
    for (int64_t rows : c.groups) total += rows;
    // Here "rows" is a number, not the array of rows that the duckdb command returns.
    EXPECT_EQ(seen["rows"], total);
    EXPECT_EQ(seen["misplaced"], 0);
    ASSERT_EQ(seen["row_groups"].size(), c.groups.size());
    for (size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(seen["row_groups"][g]["rows"], c.groups[g]);
      EXPECT_EQ(seen["row_groups"][g]["codecs"], json::array({"SNAPPY"}));
    }
  }
}

TEST(ParquetOracle, HyparquetReadsTheFileAndItsMetadata) {
  const std::vector<RecordBatch> batches = {edge_batch()};
  const Written file(batches);
  const json seen = run_oracle(KARVO_PARQUET_ORACLE, "hyparquet", file.path());
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["num_rows"], 4);
  // The two literals join at compile time, so KARVO_VERSION_TEXT must be a string literal.
  EXPECT_EQ(seen["created_by"], "karvo version " KARVO_VERSION_TEXT);
  // The Arrow schema travels as a base64 schema message in the file's metadata. Arrow readers use
  // it to restore types that Parquet itself can't express.
  EXPECT_EQ(seen["key_value_metadata"]["ARROW:schema"],
            karvo_crypto::base64_encode(*karvo_arrow::ipc::write_schema_message(batches[0].schema)));
  ASSERT_EQ(seen["rows"].size(), 4u);
  // Compared as text, because a JavaScript number is exact only up to 2^53.
  EXPECT_EQ(seen["rows"][0]["i64"], std::to_string(INT64_MIN));
  EXPECT_EQ(seen["rows"][1]["text"],
            "a\u00e9\u4e2d\U0001F600\U00020000\U000E0001\U000F0000\U0010FFFF");
  // This and the next check keep a null apart from an empty string.
  EXPECT_EQ(seen["rows"][2]["text"], nullptr);
  EXPECT_EQ(seen["rows"][0]["text"], "");
  // Nine nines, negated, at scale 2: -999,999,999 becomes -9999999.99.
  EXPECT_EQ(seen["rows"][3]["dec 9 2"], -9999999.99);
}

// A value of the type drawn from `bits`, inside what DuckDB reads exactly.
void append_random(karvo_arrow::ArrayBuilder& builder, const DataType& type, uint64_t bits) {
  // Maps the bits evenly enough onto -half_range to half_range, both included. With 2 it takes
  // bits % 5, 0 to 4, and subtracts 2, giving -2 to 2.
  const auto spread = [bits](int64_t half_range) {
    return static_cast<int64_t>(bits % static_cast<uint64_t>(2 * half_range + 1)) - half_range;
  };
  const TypeId id = type.id;
  if (id == TypeId::Boolean) return builder.append_bool((bits & 1) != 0);
  // Whole numbers divided by 128, for example 1,000,000 / 128 = 7812.5. They are exact in binary,
  // and the numerators stay below 2^24, so a float32 holds them without rounding too.
  if (id == TypeId::Float32 || id == TypeId::Float64)
    return builder.append_float(std::ldexp(spread(1'000'000), -7));
  if (id == TypeId::Utf8 || id == TypeId::Binary) {
    // One letter repeated 0 to 12 times, so empty values occur and the text is valid UTF-8. Bits
    // of 27 give "b".
    EXPECT_TRUE(builder.append_bytes(std::string(bits % 13, static_cast<char>('a' + bits % 26))));
    return;
  }
  if (id == TypeId::Date32) return builder.append_int(spread(100'000));
  if (id == TypeId::Date64 || id == TypeId::Timestamp)
    return builder.append_int(spread(4'000'000'000'000));
  // Microseconds within one day; the largest value is one microsecond before midnight.
  if (id == TypeId::Time64) return builder.append_int(static_cast<int64_t>(bits % 86'400'000'000));
  // The value must fit the precision: five nines for precision 5, eighteen for the other type in
  // use, precision 18. Another decimal type needs a range of its own here.
  if (id == TypeId::Decimal128)
    return builder.append_decimal128(
        spread(type.precision == 5 ? 99'999 : 999'999'999'999'999'999));
  // The remaining integer types take the raw bits. The expected cell is read from the built array,
  // so it is the stored value that gets compared, not the one drawn here.
  builder.append_int(static_cast<int64_t>(bits));
}

// Random schemas and batches, written with small row groups so that they
// cross often, read back by DuckDB value by value.
TEST(ParquetOracle, DuckDbReadsRandomTables) {
  // A fixed seed gives the same tables on every run with the same standard library, so a failing
  // round can be repeated.
  std::mt19937_64 random(20240131);
  const DataType types[] = {DataType::int8(),
                            DataType::int32(),
                            DataType::int64(),
                            DataType::uint16(),
                            DataType::uint64(),
                            DataType::float64(),
                            DataType::float32(),
                            DataType::boolean(),
                            DataType::utf8(),
                            DataType::binary(),
                            DataType::date32(),
                            DataType::date64(),
                            DataType::time64(TimeUnit::Microsecond),
                            DataType::timestamp(TimeUnit::Microsecond, "UTC"),
                            DataType::timestamp(TimeUnit::Millisecond),
                            DataType::decimal128(18, 3),
                            DataType::decimal128(5, 0)};
  const double null_densities[] = {0.0, 0.1, 0.5, 1.0};
  const int64_t batch_sizes[] = {0, 1, 7, 100, 1000, 3000};
  const int64_t group_sizes[] = {1, 5, 1000, 4096};
  // Draws one element with equal chance. The generator is captured by reference; a copy would
  // restart from the same state and pick the same things again.
  const auto pick = [&random](const auto& options) {
    return options[std::uniform_int_distribution<size_t>(0, std::size(options) - 1)(random)];
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Types and null densities are drawn once per round, because all batches of a file must share
    // one schema.
    std::vector<DataType> schema;
    std::vector<double> densities;
    const auto columns = std::uniform_int_distribution<int>(1, 6)(random);
    for (int c = 0; c < columns; ++c) {
      schema.push_back(pick(types));
      densities.push_back(pick(null_densities));
    }
    std::vector<RecordBatch> batches;
    const auto batch_count = std::uniform_int_distribution<int>(1, 5)(random);
    for (int b = 0; b < batch_count; ++b) {
      // Size 0 is among the choices, so empty batches can stand before, between or after full
      // ones, and a whole file may have no rows.
      const auto rows = static_cast<size_t>(pick(batch_sizes));
      std::vector<std::pair<std::string, Array>> arrays;
      for (size_t c = 0; c < schema.size(); ++c) {
        arrays.emplace_back(fmt::format("c{}", c),
                            build(schema[c], rows, [&](karvo_arrow::ArrayBuilder& builder, size_t) {
                              // Density 0.0 never gives a null and 1.0 always does, so columns
                              // without nulls and columns of nothing else both occur.
                              if (std::bernoulli_distribution(densities[c])(random))
                                return builder.append_null();
                              append_random(builder, schema[c], random());
                            }));
      }
      batches.push_back(batch_of(arrays));
    }
    // Small limits make row groups end inside batches: with a limit of 5, a batch of 7 rows needs
    // at least two groups.
    const Written file(batches, pick(group_sizes));
    expect_duckdb_reads(file.path(), batches);
  }
}

}  // namespace
}  // namespace karvo_plugin_parquet
