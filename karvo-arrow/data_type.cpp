/*
 * Answers questions about a type from its id: how wide a value is, whether it uses offsets, and
 * how the type is written out. The array code picks its buffer layout from the first two answers.
 * The display names combine a fixed word for the id with the parameters that matter for that type.
 */
#include "karvo-arrow/data_type.h"

#include <fmt/format.h>

namespace karvo_arrow {

// A width of 0 means that a value's size can't be computed from the type, so callers must handle
// Null and the variable-width types before they divide by 8 or multiply by a row number. Boolean
// is the one width below a byte.
int bit_width(TypeId id) {
  switch (id) {
    case TypeId::Null:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      return 0;
    case TypeId::Boolean:
      return 1;
    case TypeId::Int8:
    case TypeId::UInt8:
      return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16:
      return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
      return 32;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
      return 64;
    case TypeId::Decimal128:
      return 128;
    case TypeId::Decimal256:
      return 256;
  }
  // The switch has no default, so a compiler can warn when a new enumerator isn't handled. Until
  // it is, the type would report width 0, like a variable-width one.
  return 0;
}

bool is_binary_like(TypeId id) {
  return id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Binary || id == TypeId::LargeBinary;
}

bool has_large_offsets(TypeId id) { return id == TypeId::LargeUtf8 || id == TypeId::LargeBinary; }

const char* display_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return "Second";
    case TimeUnit::Millisecond:
      return "Millisecond";
    case TimeUnit::Microsecond:
      return "Microsecond";
    case TimeUnit::Nanosecond:
      return "Nanosecond";
  }
  return "";
}

namespace {

// The words are written out apart from the enumerators, so renaming an enumerator doesn't change
// the text.
const char* plain_name(TypeId id) {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Time32: return "Time32";
    case TypeId::Time64: return "Time64";
    case TypeId::Timestamp: return "Timestamp";
    case TypeId::Decimal128: return "Decimal128";
    case TypeId::Decimal256: return "Decimal256";
  }
  return "";
}

}  // namespace

std::string display_name(const DataType& type) {
  const char* name = plain_name(type.id);
  if (type.id == TypeId::Time32 || type.id == TypeId::Time64) {
    return fmt::format("{}({})", name, display_name(type.unit));
  }
  if (type.id == TypeId::Timestamp) {
    // The test is for an absent zone, not an empty one: no zone gives Timestamp(Second, None),
    // while an empty zone gives Some with empty quotes.
    if (!type.timezone) return fmt::format("{}({}, None)", name, display_name(type.unit));
    return fmt::format("{}({}, Some(\"{}\"))", name, display_name(type.unit), *type.timezone);
  }
  // The parameters are part of the name because they are part of the type: decimals with scales 2
  // and 3 are unequal and must read differently.
  if (type.id == TypeId::Decimal128 || type.id == TypeId::Decimal256) {
    return fmt::format("{}({}, {})", name, type.precision, type.scale);
  }
  return name;
}

}  // namespace karvo_arrow
