// Schemas to and from their flatbuffers form.
#include <fmt/format.h>

#include "karvo-arrow/ipc/message.h"

namespace karvo_arrow::ipc::detail {

namespace {

namespace fbs = karvo_arrow::fb;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// The switch covers each TimeUnit; the return after it serves only a value outside the enum.
fbs::TimeUnit to_fb(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return fbs::TimeUnit_Second;
    case TimeUnit::Millisecond:
      return fbs::TimeUnit_Millisecond;
    case TimeUnit::Microsecond:
      return fbs::TimeUnit_Microsecond;
    case TimeUnit::Nanosecond:
      return fbs::TimeUnit_Nanosecond;
  }
  return fbs::TimeUnit_Second;
}

// Returns the union's tag together with its table, since flatbuffers store the two as separate
// fields. They must agree: decode_type picks its accessor by the tag alone. The table is finished
// here, before the caller starts the field table, because flatbuffers do not allow one table to be
// built inside another.
std::pair<fbs::Type, Offset<void>> build_type(FlatBufferBuilder& builder, const DataType& type) {
  // All eight integer types share one tag and differ only in width and sign, which decode_int
  // reads back.
  auto integer = [&](int width, bool is_signed) {
    return std::make_pair(fbs::Type_Int, fbs::CreateInt(builder, width, is_signed).Union());
  };
  auto floating = [&](fbs::Precision precision) {
    return std::make_pair(fbs::Type_FloatingPoint, fbs::CreateFloatingPoint(builder, precision).Union());
  };
  switch (type.id) {
    case TypeId::Null: return {fbs::Type_Null, fbs::CreateNull(builder).Union()};
    case TypeId::Boolean: return {fbs::Type_Bool, fbs::CreateBool(builder).Union()};
    case TypeId::Int8: return integer(8, true);
    case TypeId::Int16: return integer(16, true);
    case TypeId::Int32: return integer(32, true);
    case TypeId::Int64: return integer(64, true);
    case TypeId::UInt8: return integer(8, false);
    case TypeId::UInt16: return integer(16, false);
    case TypeId::UInt32: return integer(32, false);
    case TypeId::UInt64: return integer(64, false);
    case TypeId::Float16: return floating(fbs::Precision_Half);
    case TypeId::Float32: return floating(fbs::Precision_Single);
    case TypeId::Float64: return floating(fbs::Precision_Double);
    case TypeId::Utf8: return {fbs::Type_Utf8, fbs::CreateUtf8(builder).Union()};
    case TypeId::LargeUtf8: return {fbs::Type_LargeUtf8, fbs::CreateLargeUtf8(builder).Union()};
    case TypeId::Binary: return {fbs::Type_Binary, fbs::CreateBinary(builder).Union()};
    case TypeId::LargeBinary: return {fbs::Type_LargeBinary, fbs::CreateLargeBinary(builder).Union()};
    // Date32 and Date64 also share a tag. No width is stored for them, so the unit alone tells
    // them apart when read.
    case TypeId::Date32: return {fbs::Type_Date, fbs::CreateDate(builder, fbs::DateUnit_Day).Union()};
    case TypeId::Date64: return {fbs::Type_Date, fbs::CreateDate(builder, fbs::DateUnit_Millisecond).Union()};
    // The width comes from the type id and the unit from the type. decode_time accepts only
    // seconds or milliseconds with 32 bits and the finer units with 64, so a type with another
    // pairing could be written but not read back.
    case TypeId::Time32: return {fbs::Type_Time, fbs::CreateTime(builder, to_fb(type.unit), 32).Union()};
    case TypeId::Time64: return {fbs::Type_Time, fbs::CreateTime(builder, to_fb(type.unit), 64).Union()};
    case TypeId::Timestamp: {
      // Offset 0 leaves the field out. A timestamp without a zone thus stays distinct from one
      // whose zone is an empty string, and decode_timestamp keeps that difference.
      Offset<flatbuffers::String> zone = type.timezone ? builder.CreateString(*type.timezone) : 0;
      return {fbs::Type_Timestamp, fbs::CreateTimestamp(builder, to_fb(type.unit), zone).Union()};
    }
    case TypeId::Decimal128:
      return {fbs::Type_Decimal, fbs::CreateDecimal(builder, type.precision, type.scale, 128).Union()};
    case TypeId::Decimal256:
      return {fbs::Type_Decimal, fbs::CreateDecimal(builder, type.precision, type.scale, 256).Union()};
  }
  return {fbs::Type_Null, fbs::CreateNull(builder).Union()};
}

Offset<flatbuffers::Vector<Offset<fbs::KeyValue>>> build_metadata(FlatBufferBuilder& builder,
                                                                  const Metadata& metadata) {
  // Empty metadata is left out altogether; decode_metadata turns the absent vector back into an
  // empty list, so the round trip holds.
  if (metadata.empty()) return 0;
  std::vector<Offset<fbs::KeyValue>> pairs;
  for (const auto& [key, value] : metadata) {
    // Both strings are finished before the pair's table starts, as they are arguments of the call.
    // Pairs keep their order, and repeated keys are kept as well.
    pairs.push_back(fbs::CreateKeyValue(builder, builder.CreateString(key), builder.CreateString(value)));
  }
  return builder.CreateVector(pairs);
}

}  // namespace

// Builds from the inside out: strings, type, children and metadata of a field, then the field,
// then the vector of fields, then the schema. The builder is left unfinished so that the caller
// can place the schema inside a larger table, as append_schema_message does.
Offset<fbs::Schema> build_schema(FlatBufferBuilder& builder, const Schema& schema) {
  std::vector<Offset<fbs::Field>> fields;
  for (const auto& field : schema.fields) {
    auto name = builder.CreateString(field.name);
    auto [type_tag, type] = build_type(builder, field.type);
    // No type built here has child fields, so the vector is present but empty.
    auto children = builder.CreateVector(std::vector<Offset<fbs::Field>>{});
    auto metadata = build_metadata(builder, field.metadata);
    // The 0 stands in the dictionary's place and means none; decode_schema refuses a field that
    // has one.
    fields.push_back(fbs::CreateField(builder, name, field.nullable, type_tag, type, 0, children, metadata));
  }
  auto field_vector = builder.CreateVector(fields);
  auto metadata = build_metadata(builder, schema.metadata);
  return fbs::CreateSchema(builder, fbs::Endianness_Little, field_vector, metadata);
}

namespace {

// Names of the types we refuse, for the error text.
const char* unsupported_name(fbs::Type tag) {
  switch (tag) {
    case fbs::Type_Interval: return "Interval";
    case fbs::Type_List: return "List";
    case fbs::Type_Struct_: return "Struct";
    case fbs::Type_Union: return "Union";
    case fbs::Type_FixedSizeBinary: return "FixedSizeBinary";
    case fbs::Type_FixedSizeList: return "FixedSizeList";
    case fbs::Type_Map: return "Map";
    case fbs::Type_Duration: return "Duration";
    case fbs::Type_LargeList: return "LargeList";
    case fbs::Type_RunEndEncoded: return "RunEndEncoded";
    case fbs::Type_BinaryView: return "BinaryView";
    case fbs::Type_Utf8View: return "Utf8View";
    case fbs::Type_ListView: return "ListView";
    case fbs::Type_LargeListView: return "LargeListView";
    // Null lets decode_type tell a known type that is refused from a tag it has no name for, and
    // the two get different errors.
    default: return nullptr;
  }
}

// The unit comes straight from the bytes, and the flatbuffers verifier does not check enum values.
// A stored 7 therefore gets past the switch and is reported as an unknown time unit.
karvo::Result<TimeUnit> decode_unit(fbs::TimeUnit unit) {
  switch (unit) {
    case fbs::TimeUnit_Second: return TimeUnit::Second;
    case fbs::TimeUnit_Millisecond: return TimeUnit::Millisecond;
    case fbs::TimeUnit_Microsecond: return TimeUnit::Microsecond;
    case fbs::TimeUnit_Nanosecond: return TimeUnit::Nanosecond;
  }
  return karvo::fail(fmt::format("unknown time unit {}", static_cast<int>(unit)));
}

// The width is a free number in the format, so one such as 128 can arrive in a well-formed message
// and must end in an error.
karvo::Result<DataType> decode_int(const fbs::Int* type) {
  const bool is_signed = type->is_signed();
  switch (type->bit_width()) {
    case 8: return is_signed ? DataType::int8() : DataType::uint8();
    case 16: return is_signed ? DataType::int16() : DataType::uint16();
    case 32: return is_signed ? DataType::int32() : DataType::uint32();
    case 64: return is_signed ? DataType::int64() : DataType::uint64();
    default: return karvo::fail(fmt::format("an integer type of {} bits is not supported", type->bit_width()));
  }
}

karvo::Result<DataType> decode_float(const fbs::FloatingPoint* type) {
  switch (type->precision()) {
    case fbs::Precision_Half: return DataType::float16();
    case fbs::Precision_Single: return DataType::float32();
    case fbs::Precision_Double: return DataType::float64();
  }
  // Reached for a precision outside the enum, which verification lets through.
  return karvo::fail(fmt::format("unknown floating point precision {}", static_cast<int>(type->precision())));
}

karvo::Result<DataType> decode_decimal(const fbs::Decimal* type) {
  const int32_t precision = type->precision();
  const int32_t scale = type->scale();
  // A scale beyond the widest precision describes no value, only a huge text.
  const bool fits128 = precision >= 1 && precision <= 38 && scale >= -38 && scale <= 38;
  // 76 is the largest number of decimal digits that a signed 256-bit integer can always hold, as
  // 38 is for 128 bits. Negative scales are allowed down to the same limit.
  const bool fits256 = precision >= 1 && precision <= 76 && scale >= -76 && scale <= 76;
  // The stored width decides which range applies. Precision 40 in 128 bits is refused although it
  // would fit in 256, and precision 10 in 256 bits is accepted as it stands.
  if (type->bit_width() == 128 && fits128) return DataType::decimal128(precision, scale);
  if (type->bit_width() == 256 && fits256) return DataType::decimal256(precision, scale);
  return karvo::fail(fmt::format("a decimal of {} bits with precision {} and scale {} is not supported",
                                 type->bit_width(), precision, scale));
}

karvo::Result<DataType> decode_time(const fbs::Time* type) {
  auto unit = decode_unit(type->unit());
  if (!unit) return karvo::unexpected(unit.error());
  // The format pairs seconds and milliseconds with 32 bits and the finer units with 64. A day has
  // 86,400,000 milliseconds, which fits in 32 bits, but 86,400,000,000 microseconds, which does
  // not.
  const bool coarse = *unit == TimeUnit::Second || *unit == TimeUnit::Millisecond;
  if (coarse && type->bit_width() == 32) return DataType::time32(*unit);
  if (!coarse && type->bit_width() == 64) return DataType::time64(*unit);
  return karvo::fail(fmt::format("a time type of {} bits in {}s is not supported", type->bit_width(),
                                 display_name(*unit)));
}

karvo::Result<DataType> decode_timestamp(const fbs::Timestamp* type) {
  auto unit = decode_unit(type->unit());
  if (!unit) return karvo::unexpected(unit.error());
  std::optional<std::string> zone;
  // An absent zone stays nullopt, while a present but empty one becomes an empty string.
  if (type->timezone() != nullptr) zone = type->timezone()->str();
  return DataType::timestamp(*unit, std::move(zone));
}

karvo::Result<DataType> decode_type(const fbs::Field* field) {
  const fbs::Type tag = field->type_type();
  // The verifier accepts a tag whose table is absent, so this must come before the switch, where
  // the table pointers are dereferenced. NONE has no table by nature; it passes here and ends as
  // an unknown tag below.
  if (field->type() == nullptr && tag != fbs::Type_NONE) return karvo::fail("a field's type table is missing");
  switch (tag) {
    case fbs::Type_Null: return DataType::null();
    case fbs::Type_Bool: return DataType::boolean();
    case fbs::Type_Int: return decode_int(field->type_as_Int());
    case fbs::Type_FloatingPoint: return decode_float(field->type_as_FloatingPoint());
    case fbs::Type_Utf8: return DataType::utf8();
    case fbs::Type_LargeUtf8: return DataType::large_utf8();
    case fbs::Type_Binary: return DataType::binary();
    case fbs::Type_LargeBinary: return DataType::large_binary();
    case fbs::Type_Decimal: return decode_decimal(field->type_as_Decimal());
    case fbs::Type_Date:
      return field->type_as_Date()->unit() == fbs::DateUnit_Day ? DataType::date32() : DataType::date64();
    case fbs::Type_Time: return decode_time(field->type_as_Time());
    case fbs::Type_Timestamp: return decode_timestamp(field->type_as_Timestamp());
    default: break;
  }
  if (const char* name = unsupported_name(tag)) return karvo::fail(fmt::format("the Arrow type {} is not supported", name));
  return karvo::fail(fmt::format("unknown Arrow type tag {}", static_cast<int>(tag)));
}

Metadata decode_metadata(const flatbuffers::Vector<Offset<fbs::KeyValue>>* pairs) {
  Metadata metadata;
  if (pairs == nullptr) return metadata;
  for (const auto* pair : *pairs) {
    if (pair == nullptr) continue;
    // A missing key or value becomes an empty string, so afterwards it cannot be told from one
    // that was stored empty.
    metadata.emplace_back(pair->key() ? pair->key()->str() : "", pair->value() ? pair->value()->str() : "");
  }
  return metadata;
}

}  // namespace

// All or nothing: the first field that cannot be decoded fails the whole schema. Leaving a field
// out would shift the later fields against the columns of each batch.
karvo::Result<Schema> decode_schema(const fbs::Schema* schema) {
  if (schema == nullptr) return karvo::fail("the schema message has no schema");
  if (schema->endianness() != fbs::Endianness_Little) return karvo::fail("big-endian Arrow data is not supported");
  Schema out;
  if (schema->fields() != nullptr) {
    for (const auto* field : *schema->fields()) {
      if (field == nullptr) return karvo::fail("the schema has an empty field entry");
      std::string name = field->name() ? field->name()->str() : "";
      // Checked before the type is decoded. For such a field the type describes the dictionary's
      // values while the column itself holds indices, so going by the type would misread the
      // column.
      if (field->dictionary() != nullptr) {
        return karvo::fail(fmt::format("field `{}` is dictionary-encoded, which is not supported", name));
      }
      auto type = decode_type(field);
      // Puts the field's name in front of the inner error, as in "field `a`: the Arrow type List
      // is not supported".
      if (!type) return karvo::fail(fmt::format("field `{}`: {}", name, type.error()));
      // The name is moved only here, after the last error text that needs it.
      out.fields.push_back(Field{std::move(name), std::move(*type), field->nullable(),
                                 decode_metadata(field->custom_metadata())});
    }
  }
  out.metadata = decode_metadata(schema->custom_metadata());
  return out;
}

}  // namespace karvo_arrow::ipc::detail
