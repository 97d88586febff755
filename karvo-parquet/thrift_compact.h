// A writer of the Thrift compact protocol, enough for Parquet's page headers
// and file footer: structs, unions (structs with one field), lists, i8 to
// i64, bool and binary. Field ids must rise inside each struct; there is no
// reader, since nothing here decodes outside bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace karvo_parquet::thrift {

/// The compact protocol's type codes as a list header carries them.
enum class ElementType : uint8_t {
  Bool = 1,
  I8 = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Struct = 12,
};

class CompactWriter {
 public:
  /// Opens the outermost struct; end_struct closes it.
  CompactWriter() { last_ids_.push_back(0); }

  void field_bool(int16_t id, bool value);
  void field_i8(int16_t id, int8_t value);
  void field_i16(int16_t id, int16_t value);
  void field_i32(int16_t id, int32_t value);
  void field_i64(int16_t id, int64_t value);
  void field_binary(int16_t id, std::string_view value);
  /// Opens a struct-valued field; close it with end_struct.
  void begin_struct_field(int16_t id);
  /// Opens a list-valued field of `size` elements of `element` type.
  void begin_list_field(int16_t id, ElementType element, int64_t size);

  /// Elements of an open list.
  void element_i32(int32_t value);
  void element_i64(int64_t value);
  void element_binary(std::string_view value);
  /// Opens a struct element; close it with end_struct.
  void begin_struct_element();

  /// Writes the stop byte of the innermost open struct.
  void end_struct();

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void field_header(int16_t id, uint8_t type);
  void varint(uint64_t value);
  void zigzag(int64_t value);

  std::string out_;
  /// The last field id written in each open struct, innermost last.
  std::vector<int16_t> last_ids_;
};

}  // namespace karvo_parquet::thrift
