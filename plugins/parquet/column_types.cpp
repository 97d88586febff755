#include "plugins/parquet/column_types.h"

#include <fmt/format.h>

#include <cmath>

namespace karvo_plugin_parquet {

namespace {

namespace pq = karvo_parquet;
using karvo_arrow::DataType;
using karvo_arrow::TypeId;

constexpr int32_t kMaxDecimal128Digits = 38;
constexpr int32_t kMaxDecimal256Digits = 76;
constexpr int32_t kFloat16Bytes = 2;

pq::Column integer(int8_t bits, bool is_signed, pq::ConvertedType converted) {
  const auto physical = bits == 64 ? pq::PhysicalType::Int64 : pq::PhysicalType::Int32;
  return {"", physical, 0, pq::IntType{bits, is_signed}, converted};
}

// Seconds are stored as milliseconds, the coarsest unit Parquet has.
pq::TimeUnit time_unit(karvo_arrow::TimeUnit unit) {
  switch (unit) {
    case karvo_arrow::TimeUnit::Second:
    case karvo_arrow::TimeUnit::Millisecond:
      return pq::TimeUnit::Millis;
    case karvo_arrow::TimeUnit::Microsecond:
      return pq::TimeUnit::Micros;
    case karvo_arrow::TimeUnit::Nanosecond:
      return pq::TimeUnit::Nanos;
  }
  return pq::TimeUnit::Nanos;
}

// The legacy types exist for milliseconds and microseconds only.
std::optional<pq::ConvertedType> legacy(pq::TimeUnit unit, pq::ConvertedType millis,
                                        pq::ConvertedType micros) {
  switch (unit) {
    case pq::TimeUnit::Millis:
      return millis;
    case pq::TimeUnit::Micros:
      return micros;
    case pq::TimeUnit::Nanos:
      return std::nullopt;
  }
  return std::nullopt;
}

// Times carry no zone in Arrow; a UTC-adjusted TIME would read back as a
// time with time zone in DuckDB.
pq::Column time(const DataType& type) {
  const pq::TimeUnit unit = time_unit(type.unit);
  const auto physical =
      unit == pq::TimeUnit::Millis ? pq::PhysicalType::Int32 : pq::PhysicalType::Int64;
  return {"", physical, 0, pq::TimeType{false, unit},
          legacy(unit, pq::ConvertedType::TimeMillis, pq::ConvertedType::TimeMicros)};
}

pq::Column timestamp(const DataType& type) {
  const pq::TimeUnit unit = time_unit(type.unit);
  return {"", pq::PhysicalType::Int64, 0, pq::TimestampType{type.timezone.has_value(), unit},
          legacy(unit, pq::ConvertedType::TimestampMillis, pq::ConvertedType::TimestampMicros)};
}

karvo::Result<pq::Column> decimal(const karvo_arrow::Field& field) {
  const DataType& type = field.type;
  const int32_t max_digits =
      type.id == TypeId::Decimal128 ? kMaxDecimal128Digits : kMaxDecimal256Digits;
  if (type.precision < 1 || type.precision > max_digits || type.scale < 0 ||
      type.scale > type.precision) {
    return karvo::fail(fmt::format(
        "column `{}` has the type {}, which Parquet can't store; a Parquet decimal needs "
        "a precision from 1 to {} and a scale from 0 to the precision",
        field.name, karvo_arrow::display_name(type), max_digits));
  }
  return pq::Column{"", pq::PhysicalType::FixedLenByteArray, decimal_bytes(type.precision),
                    pq::DecimalType{type.precision, type.scale}, pq::ConvertedType::Decimal};
}

pq::Column mapped(const DataType& type) {
  using pq::ConvertedType;
  switch (type.id) {
    case TypeId::Null:
      return {"", pq::PhysicalType::Int32, 0, pq::NullType{}, std::nullopt};
    case TypeId::Boolean:
      return {"", pq::PhysicalType::Boolean, 0, std::nullopt, std::nullopt};
    case TypeId::Int8:
      return integer(8, true, ConvertedType::Int8);
    case TypeId::Int16:
      return integer(16, true, ConvertedType::Int16);
    case TypeId::Int32:
      return integer(32, true, ConvertedType::Int32);
    case TypeId::Int64:
      return integer(64, true, ConvertedType::Int64);
    case TypeId::UInt8:
      return integer(8, false, ConvertedType::Uint8);
    case TypeId::UInt16:
      return integer(16, false, ConvertedType::Uint16);
    case TypeId::UInt32:
      return integer(32, false, ConvertedType::Uint32);
    case TypeId::UInt64:
      return integer(64, false, ConvertedType::Uint64);
    case TypeId::Float16:
      return {"", pq::PhysicalType::FixedLenByteArray, kFloat16Bytes, pq::Float16Type{},
              std::nullopt};
    case TypeId::Float32:
      return {"", pq::PhysicalType::Float, 0, std::nullopt, std::nullopt};
    case TypeId::Float64:
      return {"", pq::PhysicalType::Double, 0, std::nullopt, std::nullopt};
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return {"", pq::PhysicalType::ByteArray, 0, pq::StringType{}, ConvertedType::Utf8};
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return {"", pq::PhysicalType::ByteArray, 0, std::nullopt, std::nullopt};
    case TypeId::Date32:
    case TypeId::Date64:
      return {"", pq::PhysicalType::Int32, 0, pq::DateType{}, ConvertedType::Date};
    case TypeId::Time32:
    case TypeId::Time64:
      return time(type);
    case TypeId::Timestamp:
      return timestamp(type);
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      break;
  }
  return {};
}

}  // namespace

int32_t decimal_bytes(int32_t precision) {
  // n bytes hold every integer of floor((8n - 1) * log10(2)) digits.
  int32_t bytes = 1;
  while (static_cast<int32_t>(std::floor((8.0 * bytes - 1) * std::log10(2.0))) < precision) ++bytes;
  return bytes;
}

karvo::Result<karvo_parquet::Column> parquet_column(const karvo_arrow::Field& field) {
  karvo_parquet::Column column;
  if (field.type.id == TypeId::Decimal128 || field.type.id == TypeId::Decimal256) {
    auto checked = decimal(field);
    if (!checked) return checked;
    column = std::move(*checked);
  } else {
    column = mapped(field.type);
  }
  column.name = field.name;
  return column;
}

}  // namespace karvo_plugin_parquet
