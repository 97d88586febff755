/*
 * Checks CompactWriter byte by byte, one small struct per table row, and then a complete data page
 * header from encode_data_page_header. Each row's lambda writes fields into a fresh writer; the
 * loop closes the outermost struct and compares the result. The rows cover integer extremes, both
 * header forms for fields and lists, and nesting.
 */
#include "karvo-parquet/thrift_compact.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "karvo-parquet/metadata.h"

namespace karvo_parquet::thrift {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Byte sequences worked out by hand from the compact protocol's description.
TEST(CompactWriter, EncodesFieldsAsTheProtocolDescribes) {
  const struct {
    const char* name;
    std::function<void(CompactWriter&)> write;
    std::string expected;
  } cases[] = {
      {"i32 one", [](CompactWriter& w) { w.field_i32(1, 1); }, bytes({0x15, 0x02, 0x00})},
      {"i32 minus one", [](CompactWriter& w) { w.field_i32(1, -1); }, bytes({0x15, 0x01, 0x00})},
      {"i32 min", [](CompactWriter& w) { w.field_i32(1, INT32_MIN); },
       bytes({0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00})},
      {"i64 two-byte varint", [](CompactWriter& w) { w.field_i64(2, 300); },
       bytes({0x26, 0xD8, 0x04, 0x00})},
      {"i64 min", [](CompactWriter& w) { w.field_i64(1, INT64_MIN); },
       bytes({0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00})},
      {"i8 raw byte", [](CompactWriter& w) { w.field_i8(1, -1); }, bytes({0x13, 0xFF, 0x00})},
      {"i16", [](CompactWriter& w) { w.field_i16(7, 3); }, bytes({0x74, 0x06, 0x00})},
      {"bools in the type nibble",
       [](CompactWriter& w) {
         // True is type 1 and false type 2, so each field is a single byte: 0x11, then 0x12.
         w.field_bool(1, true);
         w.field_bool(2, false);
       },
       bytes({0x11, 0x12, 0x00})},
      {"binary", [](CompactWriter& w) { w.field_binary(4, "ab"); },
       bytes({0x48, 0x02, 'a', 'b', 0x00})},
      {"empty binary", [](CompactWriter& w) { w.field_binary(1, ""); }, bytes({0x18, 0x00, 0x00})},
      {"delta above 15 spells the id out",
       [](CompactWriter& w) {
         // From id 1 to 20 is a delta of 19, too big for four bits: the header is the bare type
         // 0x05, then 20 in zigzag form, 0x28.
         w.field_i32(1, 0);
         w.field_i32(20, 0);
       },
       bytes({0x15, 0x00, 0x05, 0x28, 0x00, 0x00})},
      {"delta of exactly 15", [](CompactWriter& w) { w.field_i32(15, 0); },
       bytes({0xF5, 0x00, 0x00})},
      {"short list",
       [](CompactWriter& w) {
         // The list header 0x35 is size 3 over type 5, and the elements follow without headers of
         // their own.
         w.begin_list_field(2, ElementType::I32, 3);
         w.element_i32(1);
         w.element_i32(2);
         w.element_i32(3);
       },
       bytes({0x29, 0x35, 0x02, 0x04, 0x06, 0x00})},
      {"empty list", [](CompactWriter& w) { w.begin_list_field(1, ElementType::Struct, 0); },
       bytes({0x19, 0x0C, 0x00})},
      {"list of 14 keeps the size in the header",
       [](CompactWriter& w) {
         w.begin_list_field(1, ElementType::I64, 14);
         for (int i = 0; i < 14; ++i) w.element_i64(0);
       },
       bytes({0x19, 0xE6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})},
      {"list of 15 spells the size out",
       [](CompactWriter& w) {
         // The smallest size that needs the long form: 0xF8, then 15 as a varint. Each empty
         // string is one zero length byte.
         w.begin_list_field(1, ElementType::Binary, 15);
         for (int i = 0; i < 15; ++i) w.element_binary("");
       },
       bytes({0x19, 0xF8, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})},
      {"nested struct restarts the field ids",
       [](CompactWriter& w) {
         // Field 5 is counted from 0 inside the new struct, giving 0x55. After end_struct, field 2
         // is counted from the outer field 1, giving 0x15.
         w.begin_struct_field(1);
         w.field_i32(5, 7);
         w.end_struct();
         w.field_i32(2, 1);
       },
       bytes({0x1C, 0x55, 0x0E, 0x00, 0x15, 0x02, 0x00})},
      {"struct elements of a list",
       [](CompactWriter& w) {
         w.begin_list_field(1, ElementType::Struct, 2);
         w.begin_struct_element();
         w.field_i32(1, 1);
         w.end_struct();
         // An empty struct element is nothing but its stop byte.
         w.begin_struct_element();
         w.end_struct();
       },
       bytes({0x19, 0x2C, 0x15, 0x02, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactWriter writer;
    c.write(writer);
    // Closes the struct the constructor opened, which is why every expected sequence ends in 0x00.
    writer.end_struct();
    EXPECT_EQ(writer.bytes(), c.expected);
  }
}

// 0x2C opens the nested header as field 5, two after field 3, and the two closing zeros end the
// inner and the outer struct. Sizes are zigzagged, so 100 appears as 200 (0xC8, 0x01) and 50 as
// 0x64.
TEST(EncodeDataPageHeader, WritesPlainValuesAndRleLevels) {
  // type DATA_PAGE, sizes 100 and 50, then the DataPageHeader: 10 values,
  // PLAIN (0), RLE (3) for both level encodings.
  EXPECT_EQ(encode_data_page_header(10, 100, 50),
            bytes({0x15, 0x00, 0x15, 0xC8, 0x01, 0x15, 0x64, 0x2C, 0x15, 0x14, 0x15, 0x00, 0x15,
                   0x06, 0x15, 0x06, 0x00, 0x00}));
}

}  // namespace
}  // namespace karvo_parquet::thrift
