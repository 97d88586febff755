/*
 * Builds a Thrift compact struct as a byte string, strictly front to back. Field methods write a
 * header through field_header and then their value, with integers going through zigzag and varint.
 * Headers hold the distance from the previous field id, so a stack of last ids, one per open
 * struct, decides how the next header looks.
 */
#include "karvo-parquet/thrift_compact.h"

#include <cassert>
#include <cstring>

#include "karvo-parquet/varint.h"

namespace karvo_parquet::thrift {

namespace {

// Field types in a field header; booleans carry their value in the type.
constexpr uint8_t kTrue = 1;
constexpr uint8_t kFalse = 2;
constexpr uint8_t kI8 = 3;
constexpr uint8_t kI16 = 4;
constexpr uint8_t kI32 = 5;
constexpr uint8_t kI64 = 6;
constexpr uint8_t kBinary = 8;
constexpr uint8_t kList = 9;
constexpr uint8_t kStruct = 12;

constexpr int kMaxShortDelta = 15;
// A size nibble of 15 marks the long form, so 14 is the largest size that fits in the header.
constexpr int64_t kMaxShortListSize = 14;

}  // namespace

void CompactWriter::varint(uint64_t value) { append_varint(out_, value); }

void CompactWriter::zigzag(int64_t value) {
  // Small magnitudes stay short whatever their sign: 1 becomes 2, -1 becomes 1, 300 becomes 600.
  // The shift is done unsigned so that large values can't overflow a signed type.
  varint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void CompactWriter::field_header(int16_t id, uint8_t type) {
  assert(!last_ids_.empty() && "CompactWriter: field outside a struct");
  assert(id > last_ids_.back() && "CompactWriter: field ids must rise inside a struct");
  const int delta = id - last_ids_.back();
  if (delta <= kMaxShortDelta) {
    out_.push_back(static_cast<char>((delta << 4) | type));
  } else {
    // A zero high nibble says the full id follows: id 20 after id 1 gives 0x05, 0x28.
    out_.push_back(static_cast<char>(type));
    zigzag(id);
  }
  last_ids_.back() = id;
}

void CompactWriter::field_bool(int16_t id, bool value) { field_header(id, value ? kTrue : kFalse); }

void CompactWriter::field_i8(int16_t id, int8_t value) {
  field_header(id, kI8);
  out_.push_back(static_cast<char>(value));
}

void CompactWriter::field_i16(int16_t id, int16_t value) {
  field_header(id, kI16);
  zigzag(value);
}

void CompactWriter::field_i32(int16_t id, int32_t value) {
  field_header(id, kI32);
  zigzag(value);
}

void CompactWriter::field_i64(int16_t id, int64_t value) {
  field_header(id, kI64);
  zigzag(value);
}

void CompactWriter::field_binary(int16_t id, std::string_view value) {
  field_header(id, kBinary);
  element_binary(value);
}

void CompactWriter::begin_struct_field(int16_t id) {
  field_header(id, kStruct);
  // Pushed after the header, whose delta belongs to the enclosing struct.
  last_ids_.push_back(0);
}

// The caller must follow with exactly `size` elements, since the writer keeps no count.
void CompactWriter::begin_list_field(int16_t id, ElementType element, int64_t size) {
  field_header(id, kList);
  const auto type = static_cast<uint8_t>(element);
  if (size <= kMaxShortListSize) {
    out_.push_back(static_cast<char>((size << 4) | type));
    return;
  }
  out_.push_back(static_cast<char>(0xF0 | type));
  varint(static_cast<uint64_t>(size));
}

void CompactWriter::element_i32(int32_t value) { zigzag(value); }

void CompactWriter::element_i64(int64_t value) { zigzag(value); }

void CompactWriter::element_binary(std::string_view value) {
  varint(value.size());
  out_.append(value);
}

void CompactWriter::begin_struct_element() { last_ids_.push_back(0); }

void CompactWriter::end_struct() {
  assert(!last_ids_.empty() && "CompactWriter: end_struct without an open struct");
  out_.push_back(0);
  // Uncovers the enclosing struct's last id, so its next delta carries on from there.
  last_ids_.pop_back();
}

}  // namespace karvo_parquet::thrift
