// A small batch with one column of every type karvo handles, nulls in each,
// shared by the Arrow unit tests and the interop tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/record_batch.h"

namespace karvo::test {

// Keeps a field and its data together until the batch is built, so schema and arrays can't get out
// of step.
struct SampleColumn {
  karvo_arrow::Field field;
  karvo_arrow::Array array;
};

// Splits the pairs into a schema and a list of arrays in the same order. The result of
// `make_batch` is used without a check, so the columns must all have the same length.
inline karvo_arrow::RecordBatch equal_length_batch(std::vector<SampleColumn> columns) {
  karvo_arrow::Schema schema;
  std::vector<karvo_arrow::Array> arrays;
  for (auto& column : columns) {
    schema.fields.push_back(column.field);
    arrays.push_back(column.array);
  }
  return *karvo_arrow::make_batch(std::move(schema), std::move(arrays));
}

// The tables `ints`, `texts` and `values` below have one entry per row, so a larger count needs
// longer tables.
constexpr int64_t kSampleRows = 5;

/// Row r of column c is null when (r + c) % 4 == 1; other cells hold values
/// that include the extremes of each type.
inline karvo_arrow::RecordBatch sample_batch() {
  using karvo_arrow::ArrayBuilder;
  using karvo_arrow::DataType;
  using karvo_arrow::TimeUnit;
  std::vector<SampleColumn> columns;
  // The c of the null rule; `add` raises it once per column, so the order of the calls decides
  // which rows are null.
  int column_index = 0;
  // Builds one column and calls `append` only for the rows that aren't null. `append` is `auto`
  // because every lambda has a type of its own.
  auto add = [&](const std::string& name, DataType type, auto append) {
    ArrayBuilder builder(type);
    for (int64_t r = 0; r < kSampleRows; ++r) {
      // Column 0 is null in row 1, column 1 in rows 0 and 4, column 2 in row 3 and column 3 in row
      // 2; then the pattern repeats. A special value for one row is stored only if the column's
      // position leaves that row filled.
      if ((r + column_index) % 4 == 1) builder.append_null();
      else append(builder, r);
    }
    columns.push_back({{name, type, true, {}}, builder.finish()});
    ++column_index;
  };
  // The lowest int64 is written as a subtraction because 9223372036854775808 without its sign
  // doesn't fit a long long.
  const int64_t ints[] = {0, -1, 42, -9223372036854775807LL - 1, 9223372036854775807LL};
  add("boolean", DataType::boolean(), [](ArrayBuilder& b, int64_t r) { b.append_bool(r % 2 == 0); });
  // r * 31 reaches 124 at most, which is still within int8.
  add("int8", DataType::int8(), [](ArrayBuilder& b, int64_t r) { b.append_int(r == 3 ? -128 : r * 31); });
  add("int16", DataType::int16(), [](ArrayBuilder& b, int64_t r) { b.append_int(r == 4 ? 32767 : -r * 1000); });
  add("int32", DataType::int32(), [](ArrayBuilder& b, int64_t r) { b.append_int(r == 3 ? -2147483647 - 1 : r * 100000); });
  add("int64", DataType::int64(), [&](ArrayBuilder& b, int64_t r) { b.append_int(ints[r]); });
  add("uint8", DataType::uint8(), [](ArrayBuilder& b, int64_t r) { b.append_uint(r == 4 ? 255 : r); });
  add("uint16", DataType::uint16(), [](ArrayBuilder& b, int64_t r) { b.append_uint(r == 4 ? 65535 : r); });
  add("uint32", DataType::uint32(), [](ArrayBuilder& b, int64_t r) { b.append_uint(r == 4 ? 4294967295u : r); });
  add("uint64", DataType::uint64(), [](ArrayBuilder& b, int64_t r) { b.append_uint(r == 4 ? UINT64_MAX : r); });
  // Gives -1, -0.5, 0, 0.5 and 1, all exact in 16 bits, so no rounding enters the comparison.
  add("float16", DataType::float16(), [](ArrayBuilder& b, int64_t r) { b.append_float(r * 0.5 - 1); });
  add("float32", DataType::float32(), [](ArrayBuilder& b, int64_t r) { b.append_float(r * 1.25 - 2); });
  add("float64", DataType::float64(), [](ArrayBuilder& b, int64_t r) { b.append_float(r == 4 ? 1e300 : r * 0.1); });
  const char* texts[] = {"", "a", "héllo", "tab\there", "\"quoted\""};
  add("utf8", DataType::utf8(), [&](ArrayBuilder& b, int64_t r) { static_cast<void>(b.append_bytes(texts[r])); });
  // The same texts from the end backwards, so that the two text columns differ.
  add("large_utf8", DataType::large_utf8(), [&](ArrayBuilder& b, int64_t r) { static_cast<void>(b.append_bytes(texts[4 - r])); });
  // Row r holds r bytes of 0xff: an empty value in row 0, then growing lengths, and never valid
  // UTF-8.
  add("binary", DataType::binary(), [](ArrayBuilder& b, int64_t r) { static_cast<void>(b.append_bytes(std::string(static_cast<size_t>(r), '\xff'))); });
  // One byte with the row's number. Row 0 is a zero byte, which survives only where lengths are
  // used instead of a terminator.
  add("large_binary", DataType::large_binary(), [](ArrayBuilder& b, int64_t r) { static_cast<void>(b.append_bytes(std::string(1, static_cast<char>(r)))); });
  // -719162 days before 1970 is 0001-01-01, so negative dates are covered too.
  add("date32", DataType::date32(), [](ArrayBuilder& b, int64_t r) { b.append_int(r == 3 ? -719162 : 19753 + r); });
  // Date64 counts milliseconds but stands for whole days, hence a multiple of 86400000.
  add("date64", DataType::date64(), [](ArrayBuilder& b, int64_t r) { b.append_int((19753 + r) * 86400000LL); });
  add("time32_s", DataType::time32(TimeUnit::Second), [](ArrayBuilder& b, int64_t r) { b.append_int(r * 3600 + 59); });
  add("time32_ms", DataType::time32(TimeUnit::Millisecond), [](ArrayBuilder& b, int64_t r) { b.append_int(r * 3600500); });
  add("time64_us", DataType::time64(TimeUnit::Microsecond), [](ArrayBuilder& b, int64_t r) { b.append_int(r * 3600000123LL); });
  add("time64_ns", DataType::time64(TimeUnit::Nanosecond), [](ArrayBuilder& b, int64_t r) { b.append_int(r * 3600000000001LL); });
  add("timestamp_us", DataType::timestamp(TimeUnit::Microsecond),
      [](ArrayBuilder& b, int64_t r) { b.append_int(1706704496250000LL + r * 86400000000LL - (r == 3 ? 3000000000000000LL : 0)); });
  add("timestamp_us_utc", DataType::timestamp(TimeUnit::Microsecond, "UTC"),
      [](ArrayBuilder& b, int64_t r) { b.append_int(1706704496000000LL + r); });
  // The stored value is in UTC whatever the zone: this is 2024-07-01 10:00 UTC, which is noon in
  // Paris in summer time.
  add("timestamp_ms_paris", DataType::timestamp(TimeUnit::Millisecond, "Europe/Paris"),
      [](ArrayBuilder& b, int64_t r) { b.append_int(1719828000000LL + r * 1000); });
  // Row 3 is 3000000000 seconds, more than a signed 32-bit number holds.
  add("timestamp_s", DataType::timestamp(TimeUnit::Second), [](ArrayBuilder& b, int64_t r) { b.append_int(r * 1000000000LL); });
  add("timestamp_ns", DataType::timestamp(TimeUnit::Nanosecond, "+05:30"),
      [](ArrayBuilder& b, int64_t r) { b.append_int(1706704496123456789LL + r); });
  add("decimal128", DataType::decimal128(38, 2), [](ArrayBuilder& b, int64_t r) {
    // The cast stands before the multiplication so that it is done in 128 bits; the product is far
    // too large for 64.
    const karvo_arrow::Int128 big = static_cast<karvo_arrow::Int128>(99999999999999999LL) * 1000000000000000000LL;
    const karvo_arrow::Int128 values[] = {12345, -5, 0, -big, big};
    b.append_decimal128(values[r]);
  });
  add("decimal256", DataType::decimal256(76, 5), [](ArrayBuilder& b, int64_t r) {
    uint8_t bytes[32];
    // Bytes go from lowest to highest. Row 2 is all 0xFF, which is -1 in two's complement; row 3
    // has 21 in its lowest byte and zeros above, which is 0.00021 at scale 5. Row 4 fills all 32
    // bytes.
    for (int i = 0; i < 32; ++i) bytes[i] = r == 2 ? 0xFF : static_cast<uint8_t>(i == 0 ? r * 7 : (r == 4 ? 0x11 : 0));
    if (r == 4) bytes[31] = 0x01;
    b.append_fixed_bytes(bytes);
  });
  add("null", DataType::null(), [](ArrayBuilder& b, int64_t) { b.append_null(); });
  return equal_length_batch(std::move(columns));
}

}  // namespace karvo::test
