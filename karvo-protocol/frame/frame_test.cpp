/*
 * Checks the frame codec from both sides: hand-built bytes go through read_frame and must give
 * exact frames or error texts, while what the writers produce is compared with expected bytes. The
 * expected bytes are built without the writers, so a mistake shared by reader and writer would
 * still show. The last tests send record batches through encode_batch and decode_batches, and
 * follow a payload buffer from its pool into a batch and back. The tests share no state, so their
 * order doesn't matter.
 */
#include "karvo-protocol/frame/frame.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/frame/arrow.h"

namespace karvo_protocol::frame {
namespace {

// Each cast keeps the low eight bits of the shifted value, highest byte first: 1073741825 is
// 0x40000001 and gives the bytes 40 00 00 01.
std::string header(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

// The announced length counts the type byte, so the payload "{}" is announced as 3 and an empty
// payload as 1.
std::string frame_bytes(char type, std::string_view payload) {
  return header(static_cast<std::uint32_t>(payload.size() + 1)) + type + std::string(payload);
}

// The reader lives only for this call, so just the first frame can be read; tests that need
// several frames keep a StringReader of their own.
karvo::Result<Frame, FrameError> read_from(std::string bytes) {
  StringReader reader(std::move(bytes));
  return read_frame(reader);
}

// Serves `length` bytes of a frame body lazily, so a huge frame needs no
// input buffer of its own.
class LazyReader final : public ByteReader {
 public:
  // `available` counts the type byte but not the four header bytes, which are added here. With 16
  // available the reader serves 20 bytes: the header, 'A' and 15 zeros.
  LazyReader(std::uint32_t length, std::uint64_t available) : remaining_(available + 4) {
    head_ = header(length) + "A";
  }
  karvo::Result<std::size_t> read(char* data, std::size_t size) override {
    // The minimum is taken in 64 bits and never exceeds `size`, so the cast back loses nothing.
    // Once remaining_ is 0 the count is 0, which is how a ByteReader signals end of input.
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    for (std::size_t i = 0; i < count; ++i) {
      // Past the five bytes of head_ the body is made of zeros.
      data[i] = position_ < head_.size() ? head_[position_] : '\0';
      ++position_;
    }
    remaining_ -= count;
    return count;
  }

 private:
  std::string head_;
  std::size_t position_ = 0;
  std::uint64_t remaining_;
};

// Covers each place a stream can break: before, inside and just after the header, inside the body,
// and at the type byte. "short body" announces 10 bytes and supplies 5, and the text must quote
// the announced number.
TEST(ReadFrame, RejectsBrokenStreamsWithExactTexts) {
  const struct {
    const char* name;
    // A std::string rather than a C string, because the headers contain zero bytes that would end
    // a C string early.
    std::string bytes;
    FrameError::Kind kind;
    const char* text;
  } cases[] = {
      {"empty", "", FrameError::Kind::EndOfStream, "end of stream"},
      {"one header byte", std::string(1, '\0'), FrameError::Kind::Malformed,
       "malformed frame: stream ended inside a frame header"},
      {"three header bytes", std::string(3, '\0'), FrameError::Kind::Malformed,
       "malformed frame: stream ended inside a frame header"},
      {"zero length", header(0), FrameError::Kind::Malformed,
       "malformed frame: frame length 0 is out of range"},
      {"above the cap", header(kMaxFrameLen + 1) + "J{}", FrameError::Kind::Malformed,
       "malformed frame: frame length 1073741825 is out of range"},
      {"short body", header(10) + "J{\"a\"", FrameError::Kind::Malformed,
       "malformed frame: stream ended inside a 10-byte frame"},
      {"type 0x58", frame_bytes('X', "{}"), FrameError::Kind::Malformed,
       "malformed frame: unknown frame type byte 0x58"},
      {"type 0x07", frame_bytes('\x07', ""), FrameError::Kind::Malformed,
       "malformed frame: unknown frame type byte 0x07"},
      {"lower-case j", frame_bytes('j', "{}"), FrameError::Kind::Malformed,
       "malformed frame: unknown frame type byte 0x6a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = read_from(c.bytes);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, c.kind);
    EXPECT_EQ(frame.error().text(), c.text);
  }
}

// The bodies are empty, followed by a stray character, cut off after a key, and a broken literal.
// The frames themselves are well formed, so the failure must come from the JSON. Only the start of
// the text is compared, which leaves the rest of the wording free.
TEST(ReadFrame, RefusesInvalidJsonBodies) {
  for (const char* body : {"", "{\"type\":\"close\"}x", "{\"a\":", "nul"}) {
    SCOPED_TRACE(body);
    auto frame = read_from(frame_bytes('J', body));
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, FrameError::Kind::Malformed);
    EXPECT_TRUE(frame.error().text().starts_with("malformed frame: invalid JSON: "))
        << frame.error().text();
  }
}

TEST(ReadFrame, ReadsFramesBackToBackThenEndOfStream) {
  // The spaces lie inside the announced length, so they must be accepted around the value and be
  // gone from the compact text. The A frame has length 1, the smallest one in range.
  StringReader reader(frame_bytes('J', "  {\"type\":\"close\"}  ") + frame_bytes('A', ""));
  auto first = read_frame(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(debug_text(*first), "Json({\"type\":\"close\"})");
  auto second = read_frame(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(debug_text(*second), "Arrow frame (0 bytes)");
  auto third = read_frame(reader);
  ASSERT_FALSE(third);
  // Input that ends exactly between two frames is a normal end, not a malformed frame.
  EXPECT_EQ(third.error().kind, FrameError::Kind::EndOfStream);
}

TEST(ReadFrame, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto frame = read_from(frame_bytes('J', R"({"type":"a","x":1,"type":"b"})"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(debug_text(*frame), R"(Json({"type":"b","x":1}))");
}

TEST(ReadFrame, AcceptsTheLargestLength) {
  // The whole announced body is not there: the error proves the length passed.
  LazyReader reader(kMaxFrameLen, 16);
  auto frame = read_frame(reader);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "malformed frame: stream ended inside a 1073741824-byte frame");
}

TEST(WriteFrame, WritesLengthTypeAndCompactJson) {
  StringWriter writer;
  ASSERT_TRUE(write_json(writer, msg::Json::parse(R"({"type": "ok"})")));
  // The JSON has 13 characters, and the type byte makes 14, or 0x0e; with the four length bytes
  // that is 18. The count is passed because the literal starts with a zero byte.
  EXPECT_EQ(writer.bytes(), std::string("\x00\x00\x00\x0eJ{\"type\":\"ok\"}", 18));
  ASSERT_TRUE(write_arrow(writer, "xyz"));
  // The literal is split after \x04 because 'A' is a hex digit and would otherwise become part of
  // the escape.
  EXPECT_EQ(writer.bytes().substr(18), std::string("\x00\x00\x00\x04" "Axyz", 8));
}

// More pieces than one vectored write takes, behind bytes already buffered,
// and a frame of pieces small enough to be buffered whole.
TEST(WriteFrame, WritesPiecesInOrderThroughADescriptor) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  const auto path = folder->path() / "out";
  std::vector<std::string> texts;
  // Every seventh text is empty, starting with the first, so empty pieces turn up throughout the
  // list.
  for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : fmt::format("piece {};", i));
  // The views point into `texts`, which must not change from here on.
  const std::vector<std::string_view> many(texts.begin(), texts.end());
  const std::vector<std::string_view> few = {"ab", "", "cd"};
  std::string joined;
  for (std::string_view piece : many) joined += piece;
  {
    FdWriter writer(karvo::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
    ASSERT_TRUE(writer.write("head;"));
    // The 2571 non-empty pieces have at least 8 characters each, well over the 8192 bytes the
    // writer buffers.
    ASSERT_TRUE(write_arrow_pieces(writer, many));
    ASSERT_TRUE(write_arrow_pieces(writer, few));
    ASSERT_TRUE(writer.write("tail"));
    // Nothing flushes when the writer is destroyed, so without this call the buffered end would be
    // missing from the file read below.
    ASSERT_TRUE(writer.flush());
  }
  EXPECT_EQ(*karvo::read_file(path), "head;" + frame_bytes('A', joined) + frame_bytes('A', "abcd") + "tail");
}

TEST(WriteFrame, ReplacesBytesThatArentUtf8) {
  StringWriter writer;
  ASSERT_TRUE(write_json(writer, msg::Json{{"file", "/tmp/b\xffk.xlsx"}}));
  // The first five bytes are the length and the type. The lone byte ff must come out as U+FFFD,
  // which is ef bf bd in UTF-8.
  EXPECT_EQ(writer.bytes().substr(5), "{\"file\":\"/tmp/b\xef\xbf\xbdk.xlsx\"}");
}

// Counts bytes without keeping them.
class CountingWriter final : public ByteWriter {
 public:
  // Takes only the size and never touches the bytes, which keeps the gigabyte body below cheap.
  karvo::Result<void> write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  karvo::Result<void> flush() override { return {}; }
  std::size_t written = 0;
};

TEST(WriteFrame, RefusesBodiesAboveTheCapWithoutWriting) {
  // Untouched anonymous pages cost no memory; the writer never reads them.
  std::size_t size = std::size_t{kMaxFrameLen} + 1;
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::string_view body(static_cast<const char*>(pages), size);
  CountingWriter writer;
  // A body of exactly the cap must pass. It already includes the type byte, so only the four
  // length bytes are added to the count.
  EXPECT_TRUE(write_body(writer, body.substr(0, kMaxFrameLen)));
  EXPECT_EQ(writer.written, std::size_t{kMaxFrameLen} + 4);
  CountingWriter refused;
  auto written = write_body(refused, body);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "frame too large");
  // Not even the length may go out, or the stream would announce a body that never follows.
  EXPECT_EQ(refused.written, 0u);
  ::munmap(pages, size);
}

// One "id" column whose value equals its row index, so a reader can detect bytes from another
// frame without a second copy of the data.
karvo_arrow::RecordBatch sample_batch(std::int64_t rows) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  for (std::int64_t i = 0; i < rows; ++i) ids.append_int(i);
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}}}, {}};
  return *karvo_arrow::make_batch(schema, {ids.finish()});
}

TEST(EncodeBatch, RoundTripsOneBatchIncludingAnEmptyOne) {
  for (std::int64_t rows : {3, 0}) {
    SCOPED_TRACE(rows);
    auto bytes = encode_batch(sample_batch(rows));
    ASSERT_TRUE(bytes) << bytes.error();
    auto contents = decode_batches(*bytes);
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(contents->schema.fields.at(0).name, "id");
    // A batch of zero rows must still arrive as one batch, not as none.
    ASSERT_EQ(contents->batches.size(), 1u);
    EXPECT_EQ(contents->batches[0].num_rows, rows);
  }
  // Zero bytes are an error, unlike a stream that holds an empty batch.
  EXPECT_FALSE(decode_batches(""));
}

// Payload buffers are reused once their batches are gone: a smaller frame
// read into a larger stale buffer, a larger one after it, and a batch kept
// alive across the next read must each see only their own bytes.
TEST(DecodeBatches, ReusedPayloadBuffersHoldOnlyTheirOwnFrame) {
  const std::int64_t sizes[] = {5000, 3, 0, 7000, 2};
  std::string stream;
  for (std::int64_t rows : sizes) stream += frame_bytes('A', *encode_batch(sample_batch(rows)));
  StringReader reader(std::move(stream));
  const auto pool = std::make_shared<PayloadPool>();
  std::vector<karvo_arrow::RecordBatch> kept;
  for (std::int64_t rows : sizes) {
    SCOPED_TRACE(rows);
    auto frame = read_frame(reader, pool.get());
    ASSERT_TRUE(frame);
    // The payload is moved into the decoder together with shared ownership of the pool, while
    // read_frame needed only a plain pointer for the length of its call.
    auto contents = decode_batches(std::move(std::get<ArrowFrame>(*frame).bytes), pool);
    ASSERT_TRUE(contents) << contents.error();
    ASSERT_EQ(contents->batches.size(), 1u);
    const karvo_arrow::RecordBatch& batch = contents->batches[0];
    ASSERT_EQ(batch.num_rows, rows);
    for (std::int64_t i = 0; i < rows; ++i) ASSERT_EQ(batch.columns[0].value<int64_t>(i), i);
    // This batch stays alive while the frames of 0, 7000 and 2 rows are read, so its buffer must
    // not be handed to them. The check after the loop would show overwritten values.
    if (rows == 3) kept.push_back(batch);
  }
  ASSERT_EQ(kept.size(), 1u);
  for (std::int64_t i = 0; i < 3; ++i) EXPECT_EQ(kept[0].columns[0].value<int64_t>(i), i);
}

// The buffer goes back to its pool only once the last batch is gone, and a
// batch may outlive every other owner of the pool.
TEST(PayloadPool, TakesBackTheBufferOfTheLastBatch) {
  auto pool = std::make_shared<PayloadPool>();
  std::string bytes = *encode_batch(sample_batch(5000));
  // Taken before the move below, after which `bytes` no longer has a dependable size.
  const std::size_t size = bytes.size();
  std::optional<karvo_arrow::RecordBatch> batch;
  {
    auto contents = decode_batches(std::move(bytes), pool);
    ASSERT_TRUE(contents) << contents.error();
    batch = contents->batches.at(0);
  }
  // The batch still holds the large buffer, so what the pool hands out now must be smaller.
  EXPECT_LT(pool->take().capacity(), size);
  batch.reset();
  EXPECT_GE(pool->take().capacity(), size);

  // A weak pointer watches the pool without keeping it alive. The shared pointer is then moved
  // away, so the decoded contents must hold the pool, and it must go when they do.
  std::weak_ptr<PayloadPool> watched = pool;
  {
    auto contents = decode_batches(*encode_batch(sample_batch(10)), std::move(pool));
    ASSERT_TRUE(contents);
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace karvo_protocol::frame
