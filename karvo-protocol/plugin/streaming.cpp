/*
 * Tracks one statement's outgoing result in a small state machine and reads incoming result sets
 * lazily from a shared input. For output, `begin` opens the result, `batch` sends rows while
 * counting them, and `finish` closes with that count, while `no_result` is the alternative to
 * `begin`. For input, `ResultSets` takes the frame that opens each set and hands its schema and
 * batches to a `ResultSet`, which reads on until the set's end message. Both readers hold a plain
 * pointer to the same `Input`, so it must outlive them and the sets have to be read in order.
 */
#include "karvo-protocol/plugin/streaming.h"

#include <fmt/format.h>

#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/msg/request.h"

namespace karvo_protocol::plugin {
namespace {

/// The first way a later frame's schema differs from the first frame's in
/// column count, names or types, as the end of a message; none when they agree.
std::optional<std::string> schema_difference(const std::string& set, const karvo_arrow::Schema& first,
                                             const karvo_arrow::Schema& later) {
  // Checked before the loop because the loop indexes both field lists by the first frame's count.
  if (later.fields.size() != first.fields.size()) {
    return fmt::format("a later Arrow frame of result set `{}` has {} columns, the first frame had {}", set,
                       later.fields.size(), first.fields.size());
  }
  for (std::size_t i = 0; i < first.fields.size(); ++i) {
    const karvo_arrow::Field& expected = first.fields[i];
    const karvo_arrow::Field& got = later.fields[i];
    if (got.name != expected.name) {
      // Column numbers in the messages count from 1, so a mismatch at index 0 is reported as
      // column 1.
      return fmt::format("a later Arrow frame of result set `{}` names column {} `{}`, the first frame named it `{}`",
                         set, i + 1, got.name, expected.name);
    }
    if (got.type != expected.type) {
      return fmt::format("a later Arrow frame of result set `{}` has column {} (`{}`) as {}, the first frame had {}",
                         set, i + 1, got.name, karvo_arrow::display_name(got.type),
                         karvo_arrow::display_name(expected.type));
    }
  }
  return std::nullopt;
}

}  // namespace

karvo::Result<void> FrameSink::no_result(std::optional<std::uint64_t> rows_affected) {
  // `NoResult` is also refused here, so a second call fails just as one after `begin` does.
  if (state_ != State::Nothing) return karvo::fail("`no_result` after the result started");
  state_ = State::NoResult;
  output_.send(msg::response::NoResult{rows_affected});
  return {};
}

karvo::Result<void> FrameSink::begin(const karvo_arrow::Schema& schema) {
  if (state_ != State::Nothing) return karvo::fail("a statement can only produce one result");
  state_ = State::Begun;
  msg::response::Result reply;
  for (const auto& field : schema.fields) reply.columns.push_back(field.name);
  output_.send(reply);
  // Kept for `finish`, which needs the schema to build an empty batch when the source never sends
  // one.
  schema_ = schema;
  return {};
}

// Sends at most the rows that still fit under the limit. With a limit of 5 and two batches of 3
// rows, the first goes out whole and returns true; the second has room for 2, is sliced to 2 and
// returns false.
karvo::Result<bool> FrameSink::batch(karvo_arrow::RecordBatch batch) {
  if (state_ != State::Begun) return karvo::fail("`batch` before `begin`");
  if (row_limit_) {
    // Leaves before the subtraction below, which is unsigned and would wrap if more rows had been
    // sent than the limit. A limit of 0 returns here on the first call, so `finish` then supplies
    // the empty batch.
    if (rows_sent_ >= *row_limit_) return false;
    auto room = *row_limit_ - rows_sent_;
    if (static_cast<std::uint64_t>(batch.num_rows) > room) {
      batch = batch.slice(0, static_cast<std::int64_t>(room));
    }
  }
  // An empty batch is sent only while nothing has gone out yet, since the first Arrow frame is
  // what carries the column types; the `result` reply has just the names. Later empty batches are
  // dropped.
  if (batch.num_rows > 0 || !batch_sent_) {
    rows_sent_ += static_cast<std::uint64_t>(batch.num_rows);
    auto sent = output_.batch(batch);
    if (!sent) return karvo::unexpected(std::move(sent).error());
    batch_sent_ = true;
  }
  return !row_limit_ || rows_sent_ < *row_limit_;
}

void FrameSink::finish() {
  switch (state_) {
    case State::Nothing:
      output_.send(error_reply("the source produced neither a result nor `no_result`"));
      return;
    // The `no_result` reply already completed the answer, so a `result_end` must not follow it.
    case State::NoResult:
      return;
    case State::Begun:
      break;
  }
  if (!batch_sent_) {
    auto sent = output_.batch(karvo_arrow::empty_batch(*schema_));
    if (!sent) {
      output_.send(error_reply(sent.error()));
      return;
    }
  }
  // The count is taken after slicing, so it is the number of rows sent, not the number the source
  // produced.
  output_.send(msg::response::ResultEnd{rows_sent_});
}

ResultSet::ResultSet(msg::ResultSetMeta meta, karvo_arrow::Schema schema,
                     std::vector<karvo_arrow::RecordBatch> first_batches, Input& input)
    : meta_(std::move(meta)),
      schema_(std::move(schema)),
      waiting_(std::make_move_iterator(first_batches.begin()),
               std::make_move_iterator(first_batches.end())),
      input_(&input) {}

// Hands out waiting batches first and reads a frame only when the queue is empty. One frame may
// queue several batches or none; in the latter case the loop simply reads the next frame.
karvo::Result<std::optional<karvo_arrow::RecordBatch>> ResultSet::next_batch() {
  while (true) {
    if (!waiting_.empty()) {
      auto batch = std::move(waiting_.front());
      waiting_.pop_front();
      return std::optional(std::move(batch));
    }
    // Once the end message was seen, further calls keep returning none without touching the input,
    // whose next frame may belong to another set.
    if (ended_) return std::optional<karvo_arrow::RecordBatch>();
    auto frame = input_->read();
    if (!frame) return karvo::unexpected(std::move(frame).error());
    if (auto* arrow = std::get_if<frame::ArrowFrame>(&*frame)) {
      auto contents = input_->decode(std::move(*arrow));
      if (!contents) return karvo::unexpected(std::move(contents).error());
      // Writers index columns by the first frame's schema; a frame that
      // disagrees would land in the wrong columns.
      if (auto difference = schema_difference(meta_.name, schema_, contents->schema)) {
        return karvo::fail(std::move(*difference));
      }
      for (auto& batch : contents->batches) waiting_.push_back(std::move(batch));
      continue;
    }
    // The frame isn't Arrow, so it is taken as JSON. Inside a set, the end message is the only
    // request accepted.
    auto request = msg::decode_request(std::get<frame::JsonFrame>(*frame).value);
    if (!request) return karvo::unexpected(std::move(request).error());
    if (std::holds_alternative<msg::request::ResultSetEnd>(*request)) {
      ended_ = true;
      return std::optional<karvo_arrow::RecordBatch>();
    }
    return karvo::fail(fmt::format("expected result data, got {}", msg::debug_text(*request)));
  }
}

ResultSets::ResultSets(std::vector<msg::ResultSetMeta> metas, Input& input)
    : remaining_(std::make_move_iterator(metas.begin()), std::make_move_iterator(metas.end())),
      input_(&input) {}

karvo::Result<std::optional<ResultSet>> ResultSets::next_set() {
  if (remaining_.empty()) return std::optional<ResultSet>();
  auto meta = std::move(remaining_.front());
  // The description is used up before the read, so a failed call doesn't leave it to be retried by
  // the next one.
  remaining_.pop_front();
  auto frame = input_->read();
  if (!frame) return karvo::unexpected(std::move(frame).error());
  if (auto* json = std::get_if<frame::JsonFrame>(&*frame)) {
    return karvo::fail(fmt::format("expected an Arrow frame starting result set `{}`, got {}",
                                   meta.name, msg::dump_compact(json->value)));
  }
  // This frame alone defines the set's schema; its batches become the ones `next_batch` returns
  // before reading further.
  auto contents = input_->decode(std::move(std::get<frame::ArrowFrame>(*frame)));
  if (!contents) return karvo::unexpected(std::move(contents).error());
  return std::optional<ResultSet>(
      ResultSet(std::move(meta), std::move(contents->schema), std::move(contents->batches), *input_));
}

}  // namespace karvo_protocol::plugin
