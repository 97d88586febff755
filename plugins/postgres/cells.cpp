// Binary cells to Arrow values. Every width is checked before it is read: a
// cell of the wrong size is a client-side decoding failure, never a crash.
#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "karvo-text/unicode.h"
#include "plugins/postgres/types.h"

namespace karvo_postgres {
namespace {

// PostgreSQL counts dates and timestamps from 2000-01-01; Arrow from 1970-01-01.
constexpr std::int64_t kEpochShiftDays = 10957;
// Comes to 946684800000000 microseconds, the Unix time of 2000-01-01 in UTC.
constexpr std::int64_t kEpochShiftMicros = kEpochShiftDays * 86400 * 1000000LL;
constexpr std::size_t kUuidBytes = 16;
constexpr unsigned char kJsonbVersion = 1;
constexpr std::int64_t kInitialRows = 1024;

// Reads network byte order: 01 02 gives 258. More than eight bytes would push the first ones out,
// so callers check the width beforehand.
std::uint64_t read_be(std::string_view bytes) {
  std::uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// `width` must be 1 to 8, as 0 would shift by 64 bits.
karvo::Result<std::int64_t> read_signed(std::string_view bytes, std::size_t width) {
  if (bytes.size() != width) {
    return karvo::fail(fmt::format("expected {} bytes, got {}", width, bytes.size()));
  }
  const std::uint64_t raw = read_be(bytes);
  // Moves the value's sign bit to bit 63 so that the arithmetic shift back copies it down. For two
  // bytes FF FE the raw value is 65534, the shift is 48 and the result is -2.
  const int shift = static_cast<int>(64 - 8 * width);
  return static_cast<std::int64_t>(raw << shift) >> shift;
}

// The date ±infinity sentinels map to the ends of Date32 rather than overflowing.
std::int64_t date_days(std::int64_t pg_days) {
  // Both sentinels are returned before the shift is added. An ordinary date moves by it: day 0
  // becomes 10957, and day -10957 becomes 0.
  if (pg_days == std::numeric_limits<std::int32_t>::max()) return pg_days;
  if (pg_days == std::numeric_limits<std::int32_t>::min()) return pg_days;
  return pg_days + kEpochShiftDays;
}

// Timestamps past year 294247 don't fit Arrow's microseconds since 1970;
// they are refused rather than confused with infinity.
karvo::Result<std::int64_t> timestamp_micros(std::int64_t pg_micros) {
  if (pg_micros == std::numeric_limits<std::int64_t>::max()) return pg_micros;
  // Without this test negative infinity would turn into an ordinary timestamp, because adding a
  // positive shift to the minimum doesn't overflow.
  if (pg_micros == std::numeric_limits<std::int64_t>::min()) return pg_micros;
  std::int64_t shifted = 0;
  // The shift is positive, so only large positive inputs can overflow here.
  if (__builtin_add_overflow(pg_micros, kEpochShiftMicros, &shifted)) {
    return karvo::fail("timestamp out of range for microseconds since 1970");
  }
  return shifted;
}

std::string uuid_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digits. The caller has checked
    // that there are 16 bytes.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

karvo::Result<std::string> compact_json(std::string_view text) {
  // The ordered type keeps object keys in the order received, and `false` makes a syntax error a
  // discarded value instead of an exception.
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return karvo::fail("invalid JSON from the server");
  // Indent -1 writes no line breaks or padding, so {"b": 1, "a": 2} becomes {"b":1,"a":2}.
  // Non-ASCII text stays unescaped, and invalid UTF-8 is replaced, where the default handler would
  // throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto decoded = karvo_text::unicode::decode_at(bytes, pos);
    // The length tells a bad byte from a genuine U+FFFD in the input, which takes three bytes and
    // is copied like other text.
    if (decoded.scalar == U'\uFFFD' && decoded.length_bytes == 1) {
      text += "\xEF\xBF\xBD";
    } else {
      text.append(bytes.substr(pos, decoded.length_bytes));
    }
    pos += decoded.length_bytes;
  }
  return text;
}

karvo::Result<void> append_float(karvo_arrow::ArrayBuilder& builder, std::string_view bytes,
                                 std::size_t width) {
  // Borrows the integer reader for its width check and byte order; only the bit pattern matters
  // here.
  auto raw = read_signed(bytes, width);
  if (!raw) return karvo::unexpected(raw.error());
  if (width == 4) {
    // The cast drops the sign-extended upper half and leaves the four original bytes: 3F 80 00 00
    // becomes 1.0.
    builder.append_float(std::bit_cast<float>(static_cast<std::uint32_t>(*raw)));
  } else {
    builder.append_float(std::bit_cast<double>(static_cast<std::uint64_t>(*raw)));
  }
  return {};
}

// `convert` runs after the width check and can't report an error, which is why timestamps, whose
// shift can fail, have their own function.
karvo::Result<void> append_int(karvo_arrow::ArrayBuilder& builder, std::string_view bytes,
                               std::size_t width, std::int64_t (*convert)(std::int64_t) = nullptr) {
  auto value = read_signed(bytes, width);
  if (!value) return karvo::unexpected(value.error());
  builder.append_int(convert ? convert(*value) : *value);
  return {};
}

karvo::Result<void> append_timestamp(karvo_arrow::ArrayBuilder& builder, std::string_view bytes) {
  auto value = read_signed(bytes, 8);
  if (!value) return karvo::unexpected(value.error());
  auto micros = timestamp_micros(*value);
  if (!micros) return karvo::unexpected(micros.error());
  builder.append_int(*micros);
  return {};
}

karvo::Result<void> append_text(karvo_arrow::ArrayBuilder& builder,
                                karvo::Result<std::string> text) {
  if (!text) return karvo::unexpected(text.error());
  return builder.append_bytes(*text);
}

// `scratch` is reused for values that become text on their way.
karvo::Result<void> append_cell(karvo_arrow::ArrayBuilder& builder, const Col& col,
                                std::string_view bytes, std::string& scratch) {
  switch (col.kind) {
    case Kind::Boolean:
      if (bytes.size() != 1)
        return karvo::fail(fmt::format("expected 1 byte, got {}", bytes.size()));
      builder.append_bool(bytes[0] != 0);
      return {};
    case Kind::Int16:
      return append_int(builder, bytes, 2);
    case Kind::Int32:
      return append_int(builder, bytes, 4);
    case Kind::Int64:
      return append_int(builder, bytes, 8);
    case Kind::Float32:
      return append_float(builder, bytes, 4);
    case Kind::Float64:
      return append_float(builder, bytes, 8);
    case Kind::Date:
      return append_int(builder, bytes, 4, date_days);
    case Kind::Time:
      // A time of day has no epoch, so the number passes through unshifted.
      return append_int(builder, bytes, 8);
    case Kind::Timestamp:
    case Kind::TimestampTz:
      return append_timestamp(builder, bytes);
    case Kind::Text:
    case Kind::Bytes:
      return builder.append_bytes(bytes);
    case Kind::Enum:
      // Labels with invalid UTF-8 are repaired with replacement characters instead of failing the
      // row.
      return builder.append_bytes(valid_utf8(bytes));
    case Kind::Uuid:
      if (bytes.size() != kUuidBytes) return karvo::fail("expected 16 bytes for a uuid");
      return builder.append_bytes(uuid_text(bytes));
    case Kind::Json:
      return append_text(builder, compact_json(bytes));
    case Kind::Jsonb:
      // Binary jsonb starts with a version byte before its JSON text. The empty test has to come
      // first, because bytes[0] is read next.
      if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != kJsonbVersion) {
        return karvo::fail("unsupported jsonb version");
      }
      return append_text(builder, compact_json(bytes.substr(1)));
    case Kind::NumericText: {
      // Emptied for each cell so that digits of an earlier one don't remain; reusing the string
      // saves an allocation per value.
      scratch.clear();
      auto text = append_numeric_text(bytes, scratch);
      if (!text) return text;
      return builder.append_bytes(scratch);
    }
    case Kind::Decimal: {
      auto value = numeric_scaled(bytes, col.scale);
      if (!value) return karvo::unexpected(value.error());
      builder.append_decimal128(*value);
      return {};
    }
  }
  return {};
}

}  // namespace

// Creates one builder per column in the order of `cols_`, the order push and finish depend on. The
// loop reads the member because the parameter has been moved from.
Builders::Builders(std::vector<Col> cols, karvo_arrow::Schema schema)
    : cols_(std::move(cols)), schema_(std::move(schema)) {
  builders_.reserve(cols_.size());
  for (const auto& col : cols_) {
    builders_.emplace_back(arrow_type(col));
    builders_.back().reserve(kInitialRows);
  }
}

// `row` needs a cell for each column. When a cell fails, the columns before it already hold this
// row and the later ones don't, so the builders no longer have equal lengths.
karvo::Result<void> Builders::push(std::span<const Cell> row) {
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    // A negative length marks SQL NULL; length 0 is a real value, such as an empty string.
    if (row[i].length < 0) {
      builders_[i].append_null();
      continue;
    }
    std::string_view bytes(row[i].data, static_cast<std::size_t>(row[i].length));
    auto appended = append_cell(builders_[i], cols_[i], bytes, text_);
    if (appended) continue;
    // Decimal errors go out with their own text; other kinds get the zero-based column index in
    // front.
    if (cols_[i].kind == Kind::Decimal) return appended;
    return karvo::fail(fmt::format("error deserializing column {}: {}", i, appended.error()));
  }
  return {};
}

// The first builder can speak for all because a successful push adds one value to each. Without
// columns the count is 0, however many rows were pushed.
std::int64_t Builders::rows() const { return builders_.empty() ? 0 : builders_[0].length(); }

std::int64_t Builders::size_bytes() const {
  std::int64_t bytes = 0;
  for (const auto& builder : builders_) bytes += builder.size_bytes();
  return bytes;
}

// The arrays follow the order of `cols_`, which has to match the fields of `schema_`.
karvo::Result<karvo_arrow::RecordBatch> Builders::finish() {
  std::vector<karvo_arrow::Array> columns;
  columns.reserve(builders_.size());
  for (auto& builder : builders_) columns.push_back(builder.finish());
  return karvo_arrow::make_batch(schema_, std::move(columns));
}

}  // namespace karvo_postgres
