// The schema of a Parquet file as this writer makes it: a root group with
// one OPTIONAL leaf per column, no nesting. Each leaf names its physical
// type, its logical type and the legacy converted type older readers use;
// the enum values are the format's own numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace karvo_parquet {

enum class PhysicalType : int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class ConvertedType : int32_t {
  Utf8 = 0,
  Decimal = 5,
  Date = 6,
  TimeMillis = 7,
  TimeMicros = 8,
  TimestampMillis = 9,
  TimestampMicros = 10,
  Uint8 = 11,
  Uint16 = 12,
  Uint32 = 13,
  Uint64 = 14,
  Int8 = 15,
  Int16 = 16,
  Int32 = 17,
  Int64 = 18,
};

enum class TimeUnit { Millis, Micros, Nanos };

struct StringType {};
struct DecimalType {
  int32_t precision = 0;
  int32_t scale = 0;
};
struct DateType {};
struct TimeType {
  bool adjusted_to_utc = false;
  TimeUnit unit = TimeUnit::Millis;
};
struct TimestampType {
  bool adjusted_to_utc = false;
  TimeUnit unit = TimeUnit::Millis;
};
struct IntType {
  int8_t bit_width = 0;
  bool is_signed = true;
};
/// A column that holds nulls only.
struct NullType {};
struct Float16Type {};

using LogicalType = std::variant<StringType, DecimalType, DateType, TimeType, TimestampType,
                                 IntType, NullType, Float16Type>;

struct Column {
  std::string name;
  PhysicalType physical = PhysicalType::Int32;
  /// Bytes per value of a FixedLenByteArray column; unused otherwise.
  int32_t type_length = 0;
  std::optional<LogicalType> logical;
  std::optional<ConvertedType> converted;
};

}  // namespace karvo_parquet
