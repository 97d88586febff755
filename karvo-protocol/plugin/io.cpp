/*
 * Connects the frame codec to a plugin's input and output streams. Input reads frames into buffers
 * from a pool and decodes Arrow frames with that same pool; Output encodes replies and batches and
 * writes them. Failures differ by direction: reads and batches return an error, while a reply that
 * can't be written ends the process.
 */
#include "karvo-protocol/plugin/io.h"

#include <fmt/format.h>

#include <cstdlib>

#include "karvo-protocol/frame/arrow.h"

namespace karvo_protocol::plugin {
namespace {

constexpr int kReplyWriteFailedStatus = 1;
constexpr std::string_view kClosed = "core closed the connection";

}  // namespace

karvo::Result<frame::Frame, frame::FrameError> Input::read_frame() {
  return frame::read_frame(reader_, payloads_.get());
}

// The pool is passed as a shared pointer, not the raw one used for reading, so the decoder can
// share its ownership.
karvo::Result<frame::ArrowContents> Input::decode(frame::ArrowFrame arrow) {
  return frame::decode_batches(std::move(arrow.bytes), payloads_);
}

karvo::Result<frame::Frame> Input::read() {
  auto frame = frame::read_frame(reader_, payloads_.get());
  if (frame) return std::move(*frame);
  // Only the end of input gets the fixed text; other failures keep the codec's own words.
  if (frame.error().kind == frame::FrameError::Kind::EndOfStream) {
    return karvo::fail(std::string(kClosed));
  }
  return karvo::fail(frame.error().text());
}

void Output::send(const msg::Response& reply) {
  auto written = frame::write_json_text(writer_, msg::encode_response(reply));
  // Nobody is listening any more; nothing is left to clean up or report.
  if (!written) std::_Exit(kReplyWriteFailedStatus);
}

karvo::Result<void> Output::batch(const karvo_arrow::RecordBatch& batch) {
  auto pieces = encoder_.encode(batch);
  if (!pieces) return karvo::unexpected(pieces.error());
  // The type byte counts towards the frame's length.
  if (encoder_.size_bytes() >= static_cast<std::int64_t>(frame::kMaxFrameLen)) {
    return karvo::fail(fmt::format("an Arrow batch of {} bytes is larger than one frame can carry ({} bytes)",
                                   encoder_.size_bytes(), frame::kMaxFrameLen - 1));
  }
  auto written = frame::write_arrow_pieces(writer_, *pieces);
  // Every write failure is reported as a closed connection, whatever its cause.
  if (!written) return karvo::fail(std::string(kClosed));
  return {};
}

msg::Response error_reply(std::string message) {
  return msg::response::Error{std::move(message)};
}

}  // namespace karvo_protocol::plugin
