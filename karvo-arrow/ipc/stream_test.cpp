/*
 * Checks the stream writers and readers against each other: sample batches and their slices are
 * written, read back and compared, and the piecewise writer and the encoder must give the same
 * bytes as write_stream. Bad input is made by cutting or changing the bytes of a good stream, or
 * by building metadata directly with FlatBuffers. The tests for refused input mostly compare the
 * whole error message, so rewording an error in the reader means changing it here too.
 */
#include "karvo-arrow/ipc/stream.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <set>

#include "karvo-arrow/ipc/message.h"
#include "tests/arrow/sample_batch.h"

namespace karvo_arrow::ipc {
namespace {

// The ASSERT lines leave only this helper, not the test that called it, so a caller goes on after
// a mismatch. The column counts are compared before the loop because it indexes both batches with
// the same i.
void expect_same_batch(const RecordBatch& expected, const RecordBatch& actual) {
  ASSERT_EQ(expected.schema, actual.schema);
  ASSERT_EQ(expected.num_rows, actual.num_rows);
  ASSERT_EQ(expected.columns.size(), actual.columns.size());
  for (size_t i = 0; i < expected.columns.size(); ++i) {
    SCOPED_TRACE(expected.schema.fields[i].name);
    EXPECT_TRUE(equals(expected.columns[i], actual.columns[i]));
    EXPECT_EQ(expected.columns[i].null_count(), actual.columns[i].null_count());
  }
}

TEST(Stream, RoundTripsEveryTypeWithNulls) {
  RecordBatch batch = karvo::test::sample_batch();
  batch.schema.metadata = {{"origin", "test"}, {"empty", ""}};
  batch.schema.fields[0].metadata = {{"k", "v"}};
  // The field may no longer hold nulls, so its column is replaced below by one without any, with
  // kSampleRows values to stay as long as the others.
  batch.schema.fields[1].nullable = false;
  ArrayBuilder int8(DataType::int8());
  for (int i = 0; i < karvo::test::kSampleRows; ++i) int8.append_int(i);
  batch.columns[1] = int8.finish();
  // The batch is written twice so that the reader also has to find the message that follows a
  // batch body.
  auto bytes = write_stream(batch.schema, {batch, batch});
  ASSERT_TRUE(bytes) << bytes.error();
  auto read = read_stream(*bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->schema, batch.schema);
  ASSERT_EQ(read->batches.size(), 2u);
  expect_same_batch(batch, read->batches[0]);
  expect_same_batch(batch, read->batches[1]);
}

TEST(Stream, RoundTripsSlicesAtEveryOffset) {
  const RecordBatch batch = karvo::test::sample_batch();
  // Both bounds are inclusive, so empty slices are covered, even the one that starts just past the
  // last row. A batch of n rows gives (n + 1)(n + 2) / 2 slices, which is 15 for 4 rows.
  for (int64_t offset = 0; offset <= batch.num_rows; ++offset) {
    for (int64_t length = 0; offset + length <= batch.num_rows; ++length) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      const RecordBatch slice = batch.slice(offset, length);
      auto bytes = write_stream(slice.schema, {slice});
      ASSERT_TRUE(bytes) << bytes.error();
      auto read = read_stream(*bytes);
      ASSERT_TRUE(read) << read.error();
      ASSERT_EQ(read->batches.size(), 1u);
      expect_same_batch(slice, read->batches[0]);
    }
  }
}

// One encoder through every slice, so that what it keeps from the last batch
// is exercised too.
TEST(StreamEncoder, PiecesMakeTheSameStreamAsWriteStream) {
  const RecordBatch batch = karvo::test::sample_batch();
  StreamEncoder encoder;
  for (int64_t offset = 0; offset <= batch.num_rows; ++offset) {
    for (int64_t length = 0; offset + length <= batch.num_rows; ++length) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      const RecordBatch slice = batch.slice(offset, length);
      auto pieces = encoder.encode(slice);
      ASSERT_TRUE(pieces) << pieces.error();
      std::string joined;
      // The pieces are joined within the same iteration because the next encode invalidates them.
      for (std::string_view piece : *pieces) joined += piece;
      EXPECT_EQ(static_cast<int64_t>(joined.size()), encoder.size_bytes());
      EXPECT_EQ(joined, *write_stream(slice.schema, {slice}));
    }
  }
  // The schema keeps its last field while the column is dropped, so the counts differ and encode
  // must fail even after many good batches.
  RecordBatch mismatched = batch;
  mismatched.columns.pop_back();
  EXPECT_FALSE(encoder.encode(mismatched));
}

TEST(Stream, RoundTripsSchemaWithoutBatchesAndEmptyBatch) {
  const RecordBatch batch = karvo::test::sample_batch();
  auto bytes = write_stream(batch.schema, {});
  ASSERT_TRUE(bytes);
  auto read = read_stream(*bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->schema, batch.schema);
  EXPECT_TRUE(read->batches.empty());

  // Unlike the stream above, this one does hold a batch message, with every column present and
  // zero rows, and it must come back as one batch rather than none.
  const RecordBatch empty = empty_batch(batch.schema);
  bytes = write_stream(batch.schema, {empty});
  ASSERT_TRUE(bytes);
  read = read_stream(*bytes);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->batches.size(), 1u);
  expect_same_batch(empty, read->batches[0]);
}

TEST(Stream, LaysOutMessagesAsTheFormatRequires) {
  Schema schema{{{"x", DataType::int64(), true, {}}}, {}};
  ArrayBuilder builder(DataType::int64());
  builder.append_int(7);
  auto batch = make_batch(schema, {builder.finish()});
  ASSERT_TRUE(batch);
  // The three parts have to be made and sent in this order: schema message, batches, end marker.
  StreamWriter writer(schema);
  const std::string head = writer.begin();
  auto body = writer.write(*batch);
  ASSERT_TRUE(body);
  const std::string tail = writer.end();
  // Every message opens with four 0xFF bytes, the continuation marker. The sizes below must be
  // multiples of 8 so that whatever follows starts aligned.
  EXPECT_EQ(head.substr(0, 4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(head.size() % 8, 0u);
  EXPECT_EQ(body->size() % 8, 0u);
  // The end marker is a continuation marker followed by a metadata length of zero. The explicit
  // size 8 is needed because a string built from the bare literal would stop at its first zero
  // byte.
  EXPECT_EQ(tail, std::string("\xff\xff\xff\xff\0\0\0\0", 8));
  // The stream writer's pieces form the same stream as write_stream.
  EXPECT_EQ(head + *body + tail, *write_stream(schema, {*batch}));
}

TEST(StreamReader, ReadsBatchByBatchWithoutCopying) {
  const RecordBatch batch = karvo::test::sample_batch();
  auto bytes = std::make_shared<const std::string>(*write_stream(batch.schema, {batch, batch.slice(2, 2)}));
  auto reader = StreamReader::open(bytes);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->schema(), batch.schema);
  auto first = reader->next();
  // Two things are tested: that reading succeeded, and that the optional inside holds a batch.
  ASSERT_TRUE(first && *first);
  expect_same_batch(batch, **first);
  // Fixed-width values point into the caller's bytes.
  const uint8_t* values = (*first)->columns[4].buffers()[1].data();
  // In the Arrow layout of a fixed-width column, buffer 0 is the validity bitmap and buffer 1 the
  // values, so it is the address of the values that must fall within the string.
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes->data());
  EXPECT_TRUE(values >= begin && values < begin + bytes->size());
  auto second = reader->next();
  ASSERT_TRUE(second && *second);
  expect_same_batch(batch.slice(2, 2), **second);
  auto end = reader->next();
  // Reaching the end is a success that holds an empty optional, not an error.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(Stream, SchemaMessageReadsBack) {
  Schema schema{{{"when", DataType::timestamp(TimeUnit::Microsecond, "UTC"), false, {}},
                 {"amount", DataType::decimal128(12, 3), true, {{"unit", "EUR"}}}},
                {{"k", "v"}}};
  auto message = write_schema_message(schema);
  ASSERT_TRUE(message);
  auto read = read_schema_message(*message);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, schema);
}

TEST(Stream, RefusesBatchesThatDoNotMatchTheSchema) {
  Schema schema{{{"x", DataType::int64(), true, {}}}, {}};
  // Name, nullability and column count agree and there are no rows, so the type alone has to cause
  // the refusal.
  RecordBatch other = empty_batch(Schema{{{"x", DataType::utf8(), true, {}}}, {}});
  auto bytes = write_stream(schema, {other});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "column `x` is Utf8 but the stream's schema says Int64");
}

// Stream byte positions where a message ends: a stream cut there is a
// shorter but complete stream.
std::set<size_t> message_ends(const RecordBatch& batch) {
  StreamWriter writer(batch.schema);
  std::set<size_t> ends;
  size_t position = writer.begin().size();
  ends.insert(position);
  position += writer.write(batch)->size();
  ends.insert(position);
  // This last position is the full length of the stream. The truncation test stops one byte short
  // of it, so only the two earlier positions count as good cuts there.
  ends.insert(position + writer.end().size());
  return ends;
}

TEST(Stream, TruncatedStreamsFailUnlessCutBetweenMessages) {
  const RecordBatch batch = karvo::test::sample_batch();
  const std::string bytes = *write_stream(batch.schema, {batch});
  const std::set<size_t> ends = message_ends(batch);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto read = read_stream(std::string_view(bytes).substr(0, cut));
    // A cut after the schema message or after the batch reads as a complete stream without an end
    // marker. Any other cut must fail, including 0, which leaves no schema, and one inside the end
    // marker.
    EXPECT_EQ(read.has_value(), ends.count(cut) == 1) << (read ? "" : read.error());
  }
}

TEST(Stream, CorruptBytesNeverCrash) {
  const RecordBatch batch = karvo::test::sample_batch().slice(1, 3);
  const std::string bytes = *write_stream(batch.schema, {batch});
  // Each byte costs three copies and three reads of the whole stream, so the running time grows
  // with the square of its length; keep the batch small.
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The masks change the lowest bit, the highest bit and all bits: a byte of 5 becomes 4, 133
    // and 250.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string corrupt = bytes;
      corrupt[i] = static_cast<char>(corrupt[i] ^ flip);
      auto read = read_stream(corrupt);
      // An error is as good an outcome as a decoded batch here; the test is only about not
      // crashing on either path.
      if (!read) continue;
      // Whatever decodes must be safe to walk.
      for (const auto& decoded : read->batches) {
        for (const auto& column : decoded.columns) {
          for (int64_t r = 0; r < column.length(); ++r) {
            // Binary-like values are found through offsets stored in the stream, so a changed
            // offset that slipped through would show when the value is fetched.
            if (column.is_null(r) || !is_binary_like(column.type().id)) continue;
            (void)column.bytes_value(r);
          }
        }
      }
    }
  }
}

// Builds a stream with a one-field schema and no batches, where the caller supplies the field and
// so can use types that the Schema class isn't asked to express.
std::string message_with_field(const std::function<flatbuffers::Offset<fb::Field>(flatbuffers::FlatBufferBuilder&)>& make) {
  flatbuffers::FlatBufferBuilder builder;
  // FlatBuffers can't nest one table's construction in another's, so the field must be finished
  // before the schema that refers to it is started.
  auto field = make(builder);
  auto schema = fb::CreateSchema(builder, fb::Endianness_Little, builder.CreateVector(std::vector{field}));
  builder.Finish(fb::CreateMessage(builder, fb::MetadataVersion_V5, fb::MessageHeader_Schema, schema.Union(), 0));
  std::string out;
  detail::append_framed_metadata(builder, out);
  detail::append_end_of_stream(out);
  return out;
}

TEST(Stream, ReportsWhatIsWrongWithBadInput) {
  using flatbuffers::FlatBufferBuilder;
  const auto list = message_with_field([](FlatBufferBuilder& b) {
    return fb::CreateField(b, b.CreateString("items"), true, fb::Type_List, fb::CreateList(b).Union());
  });
  // The value type is plain Utf8, so the dictionary encoding is the only reason to refuse this
  // field.
  const auto dictionary = message_with_field([](FlatBufferBuilder& b) {
    auto encoding = fb::CreateDictionaryEncoding(b, 0, fb::CreateInt(b, 32, true));
    return fb::CreateField(b, b.CreateString("tag"), true, fb::Type_Utf8, fb::CreateUtf8(b).Union(), encoding);
  });
  const auto interval = message_with_field([](FlatBufferBuilder& b) {
    return fb::CreateField(b, b.CreateString("span"), true, fb::Type_Interval, fb::CreateInterval(b).Union());
  });
  // Lengths are little-endian and follow the continuation marker: ff ff ff 7f is 2147483647, and
  // 10 00 00 00 is 16, of which only 4 bytes are left in a 12-byte stream after the 8-byte header.
  // The garbage case has a correct length of 8, but its first four bytes, the FlatBuffers root
  // offset, point far outside those 8 bytes.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "the stream is empty; it has no schema message"},
      {"end marker only", std::string("\xff\xff\xff\xff\0\0\0\0", 8), "the stream is empty; it has no schema message"},
      {"short header", std::string("\xff\xff\xff", 3), "the stream ends inside a message header at byte 0"},
      {"no continuation marker", std::string("\x10\0\0\0\0\0\0\0", 8),
       "no message starts at byte 0: the continuation marker is missing"},
      {"huge length", std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8),
       "a message announces 2147483647 bytes of metadata, which is not a valid size"},
      {"length past end", std::string("\xff\xff\xff\xff\x10\0\0\0abcd", 12),
       "a message's metadata of 16 bytes runs past the end of the stream (4 bytes left)"},
      {"garbage metadata", std::string("\xff\xff\xff\xff\x08\0\0\0\xff\xff\xff\x7f\0\0\0\0", 16),
       "a message's metadata is not a valid Arrow message"},
      {"list type", list, "field `items`: the Arrow type List is not supported"},
      {"interval type", interval, "field `span`: the Arrow type Interval is not supported"},
      {"dictionary", dictionary, "field `tag` is dictionary-encoded, which is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_stream(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(Stream, RefusesMisalignedMessages) {
  Schema schema{{{"x", DataType::int64(), true, {}}}, {}};
  StreamWriter writer(schema);
  // The schema message claims 4 more bytes of metadata, which puts the next
  // message off the 8-byte grid.
  std::string head = writer.begin();
  uint32_t length;
  // The metadata length sits right after the 4-byte continuation marker. Since the same number of
  // zero bytes is appended below, the length stays true and the schema still reads; only the next
  // message is displaced. A head of 200 bytes would become 204, which leaves 4 over when divided
  // by 8.
  std::memcpy(&length, head.data() + 4, 4);
  length += 4;
  std::memcpy(head.data() + 4, &length, 4);
  head.append(4, '\0');
  const std::string bytes = head + *writer.write(empty_batch(schema)) + writer.end();
  auto read = read_stream(bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), fmt::format("the message at byte {} is not aligned to 8 bytes", head.size()));
}

TEST(Stream, RefusesBuffersOutsideTheBody) {
  Schema schema{{{"s", DataType::utf8(), true, {}}}, {}};
  flatbuffers::FlatBufferBuilder builder;
  // One row without nulls. The Utf8 column takes three buffers, each given as offset and length:
  // no validity bitmap, 8 bytes holding two 32-bit offsets, and the data, which claims 1 << 20
  // bytes from position 8.
  std::vector<fb::FieldNode> nodes{fb::FieldNode(1, 0)};
  std::vector<fb::Buffer> buffers{fb::Buffer(0, 0), fb::Buffer(0, 8), fb::Buffer(8, 1 << 20)};
  auto batch = fb::CreateRecordBatch(builder, 1, builder.CreateVectorOfStructs(nodes), builder.CreateVectorOfStructs(buffers));
  builder.Finish(fb::CreateMessage(builder, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch, batch.Union(), 16));
  std::string bytes = *write_schema_message(schema);
  detail::append_framed_metadata(builder, bytes);
  // The body is exactly the 16 bytes announced in the message: offsets 0 and 5, then "hello" with
  // three bytes of padding. Only the length of the data buffer is wrong.
  bytes += std::string("\0\0\0\0\x05\0\0\0hello\0\0\0", 16);
  auto read = read_stream(bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "a buffer of column `s` (offset 8, 1048576 bytes) lies outside the 16-byte body");
}

TEST(Stream, RefusesOffsetsPastTheData) {
  Schema schema{{{"s", DataType::utf8(), true, {}}}, {}};
  flatbuffers::FlatBufferBuilder builder;
  std::vector<fb::FieldNode> nodes{fb::FieldNode(1, 0)};
  // All three buffers lie inside the 16-byte body this time, so the bounds check on buffers passes
  // and the offsets themselves have to be checked.
  std::vector<fb::Buffer> buffers{fb::Buffer(0, 0), fb::Buffer(0, 8), fb::Buffer(8, 5)};
  auto batch = fb::CreateRecordBatch(builder, 1, builder.CreateVectorOfStructs(nodes), builder.CreateVectorOfStructs(buffers));
  builder.Finish(fb::CreateMessage(builder, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch, batch.Union(), 16));
  std::string bytes = *write_schema_message(schema);
  detail::append_framed_metadata(builder, bytes);
  // The second offset is 0xff, so the only string would run from 0 to 255 in a data buffer of 5
  // bytes.
  bytes += std::string("\0\0\0\0\xff\0\0\0hello\0\0\0", 16);
  auto read = read_stream(bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "column `s`: the last offset of a Utf8 array is 255, past the 5 bytes of its data");
}

}  // namespace
}  // namespace karvo_arrow::ipc
