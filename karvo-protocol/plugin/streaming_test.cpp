/*
 * Checks both directions of streaming against in-memory frame writers and readers, with exact
 * error texts. `id_rows` builds one-column batches and `frames` encodes short text items into the
 * byte stream that an `Input` then reads, so a test can spell out a whole conversation in a few
 * strings. Further tests cover the refusal of an oversized batch and the default replies of a
 * destination that implements no delivery.
 */
#include "karvo-protocol/plugin/streaming.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/ipc/stream.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_protocol::plugin {
namespace {

// Builds a single int64 column `id` holding 0 up to rows - 1; with 0 rows it still carries the
// full schema.
karvo_arrow::RecordBatch id_rows(std::int64_t rows) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  for (std::int64_t i = 0; i < rows; ++i) ids.append_int(i);
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}}}, {}};
  return *karvo_arrow::make_batch(schema, {ids.finish()});
}

// Frames: JSON texts, or "A" followed by row counts of the batches of one frame.
std::string frames(const std::vector<std::string>& items) {
  frame::StringWriter writer;
  for (const auto& item : items) {
    if (!item.starts_with("A")) {
      EXPECT_TRUE(frame::write_json_text(writer, item));
      continue;
    }
    std::vector<karvo_arrow::RecordBatch> batches;
    // Each digit becomes its own batch, so "A123" is one frame with batches of 1, 2 and 3 rows. A
    // batch can therefore have at most 9 rows.
    for (char count : item.substr(1)) batches.push_back(id_rows(count - '0'));
    // The schema comes from an empty batch, so it is available even for a bare "A" with no
    // batches.
    auto bytes = karvo_arrow::ipc::write_stream(id_rows(0).schema, batches);
    EXPECT_TRUE(frame::write_arrow(writer, *bytes));
  }
  return writer.bytes();
}

msg::ResultSetMeta meta(const char* name) { return {name, "q", 1, std::nullopt, std::nullopt, {}}; }

TEST(FrameSink, RefusesCallsOutOfOrder) {
  frame::StringWriter writer;
  Output output(writer);
  // Two sinks share one output, but the state belongs to the sink: what `after_none` reported
  // doesn't keep `fresh` from beginning a result.
  FrameSink after_none(output, std::nullopt);
  ASSERT_TRUE(after_none.no_result(std::nullopt));
  EXPECT_EQ(after_none.no_result(1).error(), "`no_result` after the result started");
  EXPECT_EQ(after_none.begin(id_rows(0).schema).error(), "a statement can only produce one result");
  EXPECT_EQ(after_none.batch(id_rows(1)).error(), "`batch` before `begin`");
  FrameSink fresh(output, std::nullopt);
  EXPECT_EQ(fresh.batch(id_rows(1)).error(), "`batch` before `begin`");
  ASSERT_TRUE(fresh.begin(id_rows(0).schema));
  EXPECT_EQ(fresh.no_result(std::nullopt).error(), "`no_result` after the result started");
  auto more = fresh.batch(id_rows(2));
  ASSERT_TRUE(more);
  // Without a row limit, the sink asks for more after a successful batch.
  EXPECT_TRUE(*more);
}

// A batch too large for a frame is refused by its sizes, not reported as a
// lost connection. Its value bytes are pages that are never touched.
TEST(Output, RefusesABatchLargerThanAFrame) {
  // The value bytes alone are as long as the frame limit, so the encoded batch, with its schema
  // and offsets added, must exceed it.
  const std::size_t size = frame::kMaxFrameLen;
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // Two offsets, 0 and size, describe one binary value that spans the whole mapping. They take 8
  // bytes, the length given to the buffer below.
  const auto offsets = std::make_shared<std::vector<std::int32_t>>(std::vector<std::int32_t>{0, static_cast<std::int32_t>(size)});
  const karvo_arrow::Buffer offset_buffer(offsets, reinterpret_cast<const std::uint8_t*>(offsets->data()), 8);
  // The null owner means the buffer doesn't keep the mapping alive, so it has to stay mapped until
  // the batch has been offered to the output.
  const karvo_arrow::Buffer data_buffer(nullptr, static_cast<const std::uint8_t*>(pages), static_cast<std::int64_t>(size));
  karvo_arrow::Array values(karvo_arrow::DataType::binary(), 1, {karvo_arrow::Buffer(), offset_buffer, data_buffer}, 0);
  karvo_arrow::Schema schema{{{"blob", karvo_arrow::DataType::binary(), true, {}}}, {}};
  const auto batch = *karvo_arrow::make_batch(schema, {values});
  // Encoding the same batch separately gives the total size that the error text must name.
  karvo_arrow::ipc::StreamEncoder encoder;
  ASSERT_TRUE(encoder.encode(batch));
  frame::StringWriter writer;
  Output output(writer);
  auto sent = output.batch(batch);
  ::munmap(pages, size);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), fmt::format("an Arrow batch of {} bytes is larger than one frame can carry (1073741823 bytes)",
                                      encoder.size_bytes()));
  // The refusal comes before any byte is written, so the stream isn't left with half a frame.
  EXPECT_EQ(writer.bytes(), "");
}

// The second set holds a single batch of 0 rows, which must arrive as a batch and not be mistaken
// for the end of the set. The third call finds no description left and returns none.
TEST(ResultSets, ReadsSetsAndBatchesOnDemand) {
  frame::StringReader reader(frames({"A123", R"({"type":"result_set_end"})", "A0",
                                     R"({"type":"result_set_end"})"}));
  Input input(reader);
  ResultSets sets({meta("a"), meta("b")}, input);
  auto first = sets.next_set();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->meta().name, "a");
  std::vector<std::int64_t> rows;
  while (true) {
    auto batch = (*first)->next_batch();
    ASSERT_TRUE(batch) << batch.error();
    if (!*batch) break;
    rows.push_back((*batch)->num_rows);
  }
  EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2, 3}));
  auto second = sets.next_set();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->schema().fields.at(0).name, "id");
  EXPECT_EQ((*(*second)->next_batch())->num_rows, 0);
  // The outer dereference unwraps the `Result`; what is tested is the optional inside, empty at
  // the set's end.
  EXPECT_FALSE(*(*second)->next_batch());
  auto third = sets.next_set();
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
}

TEST(ResultSets, ReportsUnexpectedFramesWithExactTexts) {
  // The last two cases differ in where the bytes stop: at a frame boundary it counts as a closed
  // connection, inside a header as a malformed frame.
  const struct {
    const char* name;
    std::vector<std::string> frames;
    const char* error;
  } cases[] = {
      {"set starting with JSON", {R"({"type":"result_set_end"})"},
       "expected an Arrow frame starting result set `a`, got {\"type\":\"result_set_end\"}"},
      {"request among data", {"A1", R"({"type":"finish"})"}, "expected result data, got Finish"},
      {"undecodable request among data", {"A1", R"({"type":"load"})"}, "missing field `name`"},
      {"end of input", {"A1"}, "core closed the connection"},
      {"broken frame", {"A1", "J"}, "malformed frame: stream ended inside a frame header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A final "J" is a marker, not a frame: the comparison yields 1 and drops it from the list.
    // Two zero bytes are appended in its place, with an explicit length because a plain C string
    // would end at the first zero.
    auto bytes = frames(std::vector<std::string>(c.frames.begin(), c.frames.end() - (c.frames.back() == "J")));
    if (c.frames.back() == "J") bytes += std::string("\0\0", 2);
    frame::StringReader reader(bytes);
    Input input(reader);
    ResultSets sets({meta("a")}, input);
    auto set = sets.next_set();
    // Collects the error from whichever step fails, opening the set or reading a batch. A set that
    // ends normally leaves the text empty, which matches none of the cases.
    std::string error = set ? "" : set.error();
    while (set && *set) {
      auto batch = (*set)->next_batch();
      if (!batch) {
        error = batch.error();
        break;
      }
      if (!*batch) break;
    }
    EXPECT_EQ(error, c.error);
  }
}

// Overrides only the connection fields, so the delivery calls below run the base class's defaults.
class OneFileDestination final : public Destination {
 public:
  std::vector<msg::ConnectionField> connection_fields() const override { return {}; }
};

TEST(Destination, DefaultDeliverSaysItIsMissing) {
  OneFileDestination destination;
  auto delivered = destination.deliver_files(Delivery{{{"a", std::nullopt}}, {}, {}});
  EXPECT_EQ(delivered.error(), "this destination doesn't implement `deliver`");
  // Two files give a different error from one, so the number of files is what decides which
  // refusal is reported.
  auto two = destination.deliver_files(Delivery{{{"a", std::nullopt}, {"b", std::nullopt}}, {}, {}});
  EXPECT_EQ(two.error(), "this destination takes one file per delivery");
}

}  // namespace
}  // namespace karvo_protocol::plugin
