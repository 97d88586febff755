// The plugin program's two frame streams. Input reads frames (end of input
// reads as "core closed the connection"); Output sends replies and Arrow
// batches. A reply that can't be written ends the program at once with
// status 1 and nothing on standard error: the host is gone.
#pragma once

#include <memory>
#include <string>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/msg/response.h"

namespace karvo_protocol::plugin {

class Input {
 public:
  explicit Input(frame::ByteReader& reader) : reader_(reader) {}
  /// The next frame as the codec reports it.
  karvo::Result<frame::Frame, frame::FrameError> read_frame();
  /// The next frame; any failure as its text ("core closed the connection"
  /// at the end of input).
  karvo::Result<frame::Frame> read();
  /// The batches of one A frame read here; its buffer comes back for the next.
  karvo::Result<frame::ArrowContents> decode(frame::ArrowFrame arrow);

 private:
  frame::ByteReader& reader_;
  std::shared_ptr<frame::PayloadPool> payloads_ = std::make_shared<frame::PayloadPool>();
};

class Output {
 public:
  explicit Output(frame::ByteWriter& writer) : writer_(writer) {}
  /// One J frame, flushed; a failure ends the program with status 1.
  void send(const msg::Response& reply);
  /// One A frame holding the batch, written straight from the batch's
  /// buffers; "core closed the connection" when the write fails, the Arrow
  /// error when it can't be encoded, and a refusal naming the sizes when it
  /// is larger than a frame can carry.
  karvo::Result<void> batch(const karvo_arrow::RecordBatch& batch);

 private:
  frame::ByteWriter& writer_;
  karvo_arrow::ipc::StreamEncoder encoder_;
};

/// The error reply carrying `message`.
msg::Response error_reply(std::string message);

}  // namespace karvo_protocol::plugin
