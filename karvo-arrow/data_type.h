// Arrow data types, fields and schemas: the types karvo reads, writes, casts
// and displays. Nested, dictionary, view, interval and duration types are not
// modelled; the IPC reader names them in its error instead.
// `display_name` texts are stored in users' schema snapshots: never change one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace karvo_arrow {

enum class TypeId {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Binary,
  LargeBinary,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Decimal128,
  Decimal256,
};

enum class TimeUnit { Second, Millisecond, Microsecond, Nanosecond };

struct DataType {
  TypeId id = TypeId::Null;
  /// Time32, Time64 and Timestamp only.
  TimeUnit unit = TimeUnit::Second;
  /// Timestamp only: an IANA zone name or a fixed offset such as "+05:30";
  /// absent for wall-clock timestamps (which differ from an empty zone).
  std::optional<std::string> timezone;
  /// Decimal128 and Decimal256 only.
  int32_t precision = 0;
  int32_t scale = 0;

  bool operator==(const DataType&) const = default;

  static DataType null() { return {TypeId::Null}; }
  static DataType boolean() { return {TypeId::Boolean}; }
  static DataType int8() { return {TypeId::Int8}; }
  static DataType int16() { return {TypeId::Int16}; }
  static DataType int32() { return {TypeId::Int32}; }
  static DataType int64() { return {TypeId::Int64}; }
  static DataType uint8() { return {TypeId::UInt8}; }
  static DataType uint16() { return {TypeId::UInt16}; }
  static DataType uint32() { return {TypeId::UInt32}; }
  static DataType uint64() { return {TypeId::UInt64}; }
  static DataType float16() { return {TypeId::Float16}; }
  static DataType float32() { return {TypeId::Float32}; }
  static DataType float64() { return {TypeId::Float64}; }
  static DataType utf8() { return {TypeId::Utf8}; }
  static DataType large_utf8() { return {TypeId::LargeUtf8}; }
  static DataType binary() { return {TypeId::Binary}; }
  static DataType large_binary() { return {TypeId::LargeBinary}; }
  static DataType date32() { return {TypeId::Date32}; }
  static DataType date64() { return {TypeId::Date64}; }
  static DataType time32(TimeUnit unit) { return {TypeId::Time32, unit}; }
  static DataType time64(TimeUnit unit) { return {TypeId::Time64, unit}; }
  static DataType timestamp(TimeUnit unit, std::optional<std::string> timezone = std::nullopt) {
    return {TypeId::Timestamp, unit, std::move(timezone)};
  }
  static DataType decimal128(int32_t precision, int32_t scale) {
    return {TypeId::Decimal128, TimeUnit::Second, std::nullopt, precision, scale};
  }
  static DataType decimal256(int32_t precision, int32_t scale) {
    return {TypeId::Decimal256, TimeUnit::Second, std::nullopt, precision, scale};
  }
};

/// Width of one value in bits: 1 for Boolean, 0 for Null and the
/// variable-width types (Utf8, Binary and their large forms).
int bit_width(TypeId id);
/// Utf8, LargeUtf8, Binary, LargeBinary: offsets plus data.
bool is_binary_like(TypeId id);
/// LargeUtf8 and LargeBinary: 64-bit offsets.
bool has_large_offsets(TypeId id);

/// The type as users see it in schema snapshots and column listings: "Int64",
/// "Utf8", "Timestamp(Microsecond, Some(\"UTC\"))", "Decimal128(10, 2)".
std::string display_name(const DataType& type);
/// "Second", "Millisecond", "Microsecond", "Nanosecond".
const char* display_name(TimeUnit unit);

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  Metadata metadata;

  bool operator==(const Field&) const = default;
};

struct Schema {
  std::vector<Field> fields;
  Metadata metadata;

  bool operator==(const Schema&) const = default;
};

}  // namespace karvo_arrow
