/*
 * Tests the file writer by writing to a string and reading the result back with a decoder of its
 * own, so that the writer's encoding is not checked against itself. finish closes a writer and
 * decodes the footer from the end of the file, as a reader would; the tests then look up footer
 * values by their numeric field ids. One helper also walks the pages through the whole file, and
 * further tests cover the exact bytes of a page, refused columns and a failing sink.
 */
#include "karvo-parquet/file_writer.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <map>
#include <memory>
#include <variant>

namespace karvo_parquet {
namespace {

// A small reader of the compact protocol, for checking what the writer put
// in the footer and the page headers: each struct becomes a map from field
// id to value.
struct Value;
using Struct = std::map<int, Value>;
// One decoded value of whichever kind the bytes held. An accessor for the wrong kind throws, so a
// field of an unexpected type fails the test. A nested struct sits behind a pointer because Value
// is still incomplete at this point.
struct Value {
  std::variant<int64_t, bool, std::string, std::vector<Value>, std::shared_ptr<Struct>> v;
  int64_t i() const { return std::get<int64_t>(v); }
  const std::string& s() const { return std::get<std::string>(v); }
  const std::vector<Value>& list() const { return std::get<std::vector<Value>>(v); }
  const Struct& st() const { return *std::get<std::shared_ptr<Struct>>(v); }
};

// Decodes from a given position onwards. After read_struct, position() is the first byte behind
// the struct, which is how the tests find the compressed data that follows a page header.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes, size_t position = 0)
      : bytes_(bytes), position_(position) {}
  size_t position() const { return position_; }

  Struct read_struct() {
    Struct out;
    int last = 0;
    for (;;) {
      // One byte holds the type in its low half and the step from the previous field id in its
      // high half: 0x15 after field 2 means type 5, field 3. A step of 0 says that the full id
      // follows as a zigzag number.
      const uint8_t header = byte();
      if (header == 0) return out;
      const int type = header & 0x0F;
      const int delta = header >> 4;
      const int id = delta != 0 ? last + delta : static_cast<int>(zigzag());
      last = id;
      out[id] = read_value(type);
    }
  }

 private:
  uint8_t byte() {
    // Past the end this records a failure and yields 0, a value that ends both a struct and a
    // varint, so neither loop runs on over truncated input.
    EXPECT_LT(position_, bytes_.size());
    return position_ < bytes_.size() ? static_cast<uint8_t>(bytes_[position_++]) : 0;
  }
  // Seven bits per byte, lowest first, with the top bit set while more follow: AC 02 gives 0x2C +
  // (2 << 7) = 300.
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = byte();
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
  }
  // Undoes the mapping that keeps small negative numbers short: raw 1 is -1, raw 2 is 1 and raw 3
  // is -2.
  int64_t zigzag() {
    const uint64_t raw = varint();
    return static_cast<int64_t>(raw >> 1) ^ -static_cast<int64_t>(raw & 1);
  }
  Value read_value(int type) {
    switch (type) {
      // A boolean field has its value in the type itself, so no further byte is read.
      case 1:
        return {true};
      case 2:
        return {false};
      case 3:
        return {static_cast<int64_t>(static_cast<int8_t>(byte()))};
      // The 16, 32 and 64-bit integers share one encoding, so the width is not kept.
      case 4:
      case 5:
      case 6:
        return {zigzag()};
      case 8: {
        const auto size = static_cast<size_t>(varint());
        std::string text(bytes_.substr(position_, size));
        position_ += size;
        return {text};
      }
      case 9: {
        const uint8_t header = byte();
        const int element = header & 0x0F;
        // Sizes up to 14 fit in the high half of the byte; 15 says that the real size follows. A
        // header of 0x2C is a list of two structs.
        size_t size = header >> 4;
        if (size == 15) size = static_cast<size_t>(varint());
        std::vector<Value> items;
        for (size_t n = 0; n < size; ++n) items.push_back(read_value(element));
        return {items};
      }
      case 12:
        return {std::make_shared<Struct>(read_struct())};
      default:
        // Nothing is consumed for an unknown type, so later fields may decode wrongly too; this
        // first failure is the one to look at.
        ADD_FAILURE() << "unexpected type " << type;
        return {int64_t{0}};
    }
  }

  std::string_view bytes_;
  size_t position_;
};

// A finished file: a copy of its bytes, the decoded footer and the offset at which the footer
// starts.
struct Written {
  std::string bytes;
  Struct footer;
  size_t footer_start = 0;
};

// Closes the writer and finds the footer from the file's last eight bytes, its length and the
// magic.
Written finish(FileWriter& writer, std::string& sink) {
  EXPECT_TRUE(writer.close());
  Written out{sink, {}, 0};
  // The smallest frame is the leading magic, the footer length and the closing magic, four bytes
  // each.
  EXPECT_GE(sink.size(), 12u);
  EXPECT_EQ(sink.substr(0, 4), "PAR1");
  EXPECT_EQ(sink.substr(sink.size() - 4), "PAR1");
  // The length is stored lowest byte first. Going through uint8_t keeps a byte of 0x80 or more
  // from being sign-extended into the higher bits.
  uint32_t length = 0;
  for (int b = 0; b < 4; ++b)
    length |= static_cast<uint32_t>(static_cast<uint8_t>(sink[sink.size() - 8 + b])) << (8 * b);
  // For a file of 200 bytes and a footer length of 100, the footer starts at 92 and ends at 192,
  // where the length field begins.
  out.footer_start = sink.size() - 8 - length;
  Decoder decoder(sink, out.footer_start);
  out.footer = decoder.read_struct();
  // The struct has to end right at the length field, which shows that the stored length is exact.
  EXPECT_EQ(decoder.position(), sink.size() - 8);
  return out;
}

// The sink keeps a reference, so `out` has to outlive the writer.
Sink to_string(std::string& out) {
  return [&out](std::string_view bytes) -> karvo::Result<void> {
    out.append(bytes);
    return {};
  };
}

std::vector<Column> int_and_text() {
  return {{"n", PhysicalType::Int64, 0, IntType{64, true}, ConvertedType::Int64},
          {"s", PhysicalType::ByteArray, 0, StringType{}, ConvertedType::Utf8}};
}

// Follows every chunk's pages from its data_page_offset: headers decode, the
// pages add up to the chunk's sizes and value count, and the chunks tile
// the file from the magic to the footer without a gap.
void expect_chunks_tile_the_file(const Written& file) {
  // The first chunk follows the four bytes of the leading magic.
  size_t expected_offset = 4;
  for (const Value& group : file.footer.at(4).list()) {
    int64_t group_compressed = 0;
    for (const Value& chunk : group.st().at(1).list()) {
      // Field 3 of a chunk is its metadata. In there, 5 is the value count, 6 and 7 are the
      // uncompressed and compressed sizes, and 9 is the offset of the first page.
      const Struct& meta = chunk.st().at(3).st();
      EXPECT_EQ(meta.at(9).i(), static_cast<int64_t>(expected_offset));
      size_t position = expected_offset;
      int64_t values = 0;
      int64_t uncompressed = 0;
      while (position < expected_offset + static_cast<size_t>(meta.at(7).i())) {
        Decoder decoder(file.bytes, position);
        const Struct header = decoder.read_struct();
        const size_t header_bytes = decoder.position() - position;
        const auto compressed = static_cast<size_t>(header.at(3).i());
        std::string page;
        EXPECT_TRUE(snappy::Uncompress(file.bytes.data() + decoder.position(), compressed, &page));
        EXPECT_EQ(static_cast<int64_t>(page.size()), header.at(2).i());
        values += header.at(5).st().at(1).i();
        // Headers count in the uncompressed total as well, matching how finish_page adds them up.
        uncompressed += static_cast<int64_t>(header_bytes + page.size());
        position = decoder.position() + compressed;
      }
      // The loop stops at or beyond the chunk's end; equality rules out a last page that runs over
      // it.
      EXPECT_EQ(position, expected_offset + static_cast<size_t>(meta.at(7).i()));
      EXPECT_EQ(values, meta.at(5).i());
      EXPECT_EQ(uncompressed, meta.at(6).i());
      group_compressed += meta.at(7).i();
      expected_offset = position;
    }
    EXPECT_EQ(group.st().at(6).i(), group_compressed);
  }
  EXPECT_EQ(expected_offset, file.footer_start);
}

// Small limits force many boundaries: 64 non-null integers of 8 bytes fill a 512-byte page, so a
// full group of 1000 rows needs several. The 2500 rows make groups of 1000, 1000 and 500, the last
// one flushed by close.
TEST(FileWriter, SplitsRowGroupsAndPagesWithExactOffsets) {
  std::string sink;
  WriterOptions options;
  options.row_group_rows = 1000;
  options.page_bytes = 512;
  options.created_by = "test version 1";
  options.key_values = {{"k", "v"}};
  auto writer = FileWriter::open(int_and_text(), options, to_string(sink));
  ASSERT_TRUE(writer);
  int64_t written = 0;
  while (written < 2500) {
    // Batches stop at the group's edge, since add_rows takes no more than the room left: 300, 300,
    // 300, 100, then the same again, then 300 and 200.
    const int64_t rows = std::min<int64_t>({writer->room_in_row_group(), 300, 2500 - written});
    for (int64_t r = written; r < written + rows; ++r) {
      if (r % 7 == 0) {
        writer->column(0).append_null();
      } else {
        writer->column(0).append_int64(r);
      }
      // Every fifth text is empty. An empty text is a value and not a null, hence the null count
      // of 0 expected for this column below.
      ASSERT_TRUE(writer->column(1).append_bytes(r % 5 == 0 ? "" : "text " + std::to_string(r)));
    }
    ASSERT_TRUE(writer->add_rows(rows));
    written += rows;
  }
  const Written file = finish(*writer, sink);
  EXPECT_EQ(file.footer.at(1).i(), 1);
  EXPECT_EQ(file.footer.at(3).i(), 2500);
  const auto& groups = file.footer.at(4).list();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].st().at(3).i(), 1000);
  EXPECT_EQ(groups[2].st().at(3).i(), 500);
  EXPECT_EQ(groups[2].st().at(7).i(), 2);
  // Nulls every seventh row: 143 of rows 0 to 999, and 72 of rows 2000 to 2499.
  EXPECT_EQ(groups[0].st().at(1).list()[0].st().at(3).st().at(12).st().at(3).i(), 143);
  // The lookup goes from the group's columns to the chunk, its metadata, its statistics and the
  // null count.
  EXPECT_EQ(groups[2].st().at(1).list()[0].st().at(3).st().at(12).st().at(3).i(), 72);
  EXPECT_EQ(groups[0].st().at(1).list()[1].st().at(3).st().at(12).st().at(3).i(), 0);
  EXPECT_EQ(file.footer.at(5).list()[0].st().at(1).s(), "k");
  EXPECT_EQ(file.footer.at(5).list()[0].st().at(2).s(), "v");
  EXPECT_EQ(file.footer.at(6).s(), "test version 1");
  expect_chunks_tile_the_file(file);
}

// Checks the schema for columns with different logical types, and for one with none, in a file
// without rows.
TEST(FileWriter, DescribesEachColumnInTheSchema) {
  std::string sink;
  std::vector<Column> columns = {
      {"d", PhysicalType::FixedLenByteArray, 16, DecimalType{38, 4}, ConvertedType::Decimal},
      {"t", PhysicalType::Int64, 0, TimestampType{true, TimeUnit::Micros},
       ConvertedType::TimestampMicros},
      {"u", PhysicalType::Int32, 0, IntType{16, false}, ConvertedType::Uint16},
      {"z", PhysicalType::Int32, 0, NullType{}, std::nullopt},
      {"b", PhysicalType::Boolean, 0, std::nullopt, std::nullopt},
  };
  auto writer = FileWriter::open(columns, WriterOptions{}, to_string(sink));
  ASSERT_TRUE(writer);
  const Written file = finish(*writer, sink);
  const auto& schema = file.footer.at(2).list();
  // The root element comes first, followed by the five columns in order.
  ASSERT_EQ(schema.size(), 6u);
  EXPECT_EQ(schema[0].st().at(4).s(), "schema");
  EXPECT_EQ(schema[0].st().at(5).i(), 5);
  const Struct& decimal = schema[1].st();
  EXPECT_EQ(decimal.at(1).i(), 7);
  EXPECT_EQ(decimal.at(2).i(), 16);
  EXPECT_EQ(decimal.at(3).i(), 1);
  // A decimal is described twice: here by converted type, scale and precision, and below by the
  // logical type in field 10, where scale is field 1 and precision field 2.
  EXPECT_EQ(decimal.at(6).i(), 5);
  EXPECT_EQ(decimal.at(7).i(), 4);
  EXPECT_EQ(decimal.at(8).i(), 38);
  EXPECT_EQ(decimal.at(10).st().at(5).st().at(1).i(), 4);
  EXPECT_EQ(decimal.at(10).st().at(5).st().at(2).i(), 38);
  const Struct& timestamp = schema[2].st().at(10).st().at(8).st();
  EXPECT_TRUE(std::get<bool>(timestamp.at(1).v));
  // The unit is a union, so the presence of field 2 is what says microseconds.
  EXPECT_TRUE(timestamp.at(2).st().count(2));
  const Struct& integer = schema[3].st().at(10).st().at(10).st();
  EXPECT_EQ(integer.at(1).i(), 16);
  EXPECT_FALSE(std::get<bool>(integer.at(2).v));
  EXPECT_TRUE(schema[4].st().at(10).st().count(11));
  // This column has a logical type but no converted type, so field 6 has to be left out; the
  // boolean column after it has neither.
  EXPECT_FALSE(schema[4].st().count(6));
  EXPECT_FALSE(schema[5].st().count(10));
  // No rows: a valid file with the schema and no row groups.
  EXPECT_EQ(file.footer.at(3).i(), 0);
  EXPECT_TRUE(file.footer.at(4).list().empty());
}

// Compares a page byte for byte. Its ten rows take ten level bits but nine value bits, as the null
// has no value.
TEST(FileWriter, PacksBooleansAndLevelsInEachPage) {
  std::string sink;
  auto writer = FileWriter::open({{"b", PhysicalType::Boolean, 0, std::nullopt, std::nullopt}},
                                 WriterOptions{}, to_string(sink));
  ASSERT_TRUE(writer);
  const std::optional<bool> values[] = {true,  false, std::nullopt, true, true,
                                        false, true,  false,        true, true};
  for (const auto& value : values)
    value ? writer->column(0).append_bool(*value) : writer->column(0).append_null();
  ASSERT_TRUE(writer->add_rows(10));
  const Written file = finish(*writer, sink);
  // With one column and one page, the page header comes right after the magic.
  Decoder decoder(file.bytes, 4);
  const Struct header = decoder.read_struct();
  std::string page;
  ASSERT_TRUE(snappy::Uncompress(file.bytes.data() + decoder.position(),
                                 static_cast<size_t>(header.at(3).i()), &page));
  // Levels 1101111111 bit-packed in two groups, then nine values packed:
  // true false true true false true false true | true.
  const std::string expected = {
      3, 0, 0, 0, 0x05, static_cast<char>(0xFB), 0x03, static_cast<char>(0xAD), 0x01};
  // The first four bytes say that the levels take 3 bytes. 0x05 is two groups of eight, shifted
  // left with the low bit set for bit-packing. Bits fill from the lowest: levels 1,1,0,1,1,1,1,1
  // give 0xFB and the last two 0x03; the first eight values give 0xAD and the ninth 0x01.
  EXPECT_EQ(page, expected);
}

// open has to fail with a message naming the column and the offending numbers.
TEST(FileWriter, RefusesColumnsItCannotDescribe) {
  const struct {
    const char* name;
    Column column;
    const char* error;
  } cases[] = {
      {"fixed length of zero",
       {"f", PhysicalType::FixedLenByteArray, 0, std::nullopt, std::nullopt},
       "column `f`: a fixed-length column needs a length of at least 1 byte"},
      {"negative scale",
       {"d", PhysicalType::FixedLenByteArray, 4, DecimalType{5, -1}, ConvertedType::Decimal},
       "column `d`: a decimal needs a precision of at least 1 and a scale from 0 to the precision, "
       "got precision 5 "
       "and scale -1"},
      {"scale above precision",
       {"d", PhysicalType::FixedLenByteArray, 4, DecimalType{5, 6}, ConvertedType::Decimal},
       "column `d`: a decimal needs a precision of at least 1 and a scale from 0 to the precision, "
       "got precision 5 "
       "and scale 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sink;
    auto writer = FileWriter::open({c.column}, WriterOptions{}, to_string(sink));
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), c.error);
  }
}

// The first sink call, the magic, succeeds. One row does not fill the group, so add_rows writes
// nothing and the error first shows in close, on the integer column's page. The count of 2 proves
// that neither the text column's page nor the footer was tried afterwards.
TEST(FileWriter, StopsAtTheFirstSinkError) {
  int calls = 0;
  auto writer = FileWriter::open(int_and_text(), WriterOptions{},
                                 [&calls](std::string_view) -> karvo::Result<void> {
                                   if (++calls > 1) return karvo::fail("disk full");
                                   return {};
                                 });
  ASSERT_TRUE(writer);
  writer->column(0).append_int64(1);
  ASSERT_TRUE(writer->column(1).append_bytes("x"));
  ASSERT_TRUE(writer->add_rows(1));
  auto closed = writer->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace karvo_parquet
