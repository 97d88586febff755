// Frames on a plugin's standard streams: one JSON message or one block of
// Arrow IPC bytes behind a 4-byte big-endian length and a type byte. Reading
// never trusts a length before checking it against the cap; every failure is
// a FrameError, never a throw. After any error but EndOfStream the stream is
// out of step and must be abandoned.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "karvo-base/result.h"
#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::frame {

/// The largest length a frame may announce (type byte plus payload).
constexpr std::uint32_t kMaxFrameLen = 1u << 30;
constexpr char kJsonType = 'J';
constexpr char kArrowType = 'A';

struct JsonFrame {
  msg::Json value;
};

struct ArrowFrame {
  std::string bytes;
};

using Frame = std::variant<JsonFrame, ArrowFrame>;

/// "Json({compact})" or "Arrow frame ({n} bytes)".
std::string debug_text(const Frame& frame);

struct FrameError {
  enum class Kind { EndOfStream, Io, Malformed };
  Kind kind;
  /// The system's error for Io, the description for Malformed, empty otherwise.
  std::string detail;

  /// "end of stream", "I/O error: {}", "malformed frame: {}".
  std::string text() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

class PayloadPool;

/// An Arrow payload is read into the spare buffer of `pool` (may be null)
/// when it holds one.
karvo::Result<Frame, FrameError> read_frame(ByteReader& reader, PayloadPool* pool = nullptr);

/// Writes length and body, then flushes. Fails with "frame too large" above
/// the cap, writing nothing.
karvo::Result<void> write_body(ByteWriter& writer, std::string_view body);
/// One J frame holding the value as compact JSON.
karvo::Result<void> write_json(ByteWriter& writer, const msg::Json& message);
/// One J frame holding JSON text that is already compact.
karvo::Result<void> write_json_text(ByteWriter& writer, std::string_view json_text);
/// One A frame holding the bytes of an Arrow IPC stream.
karvo::Result<void> write_arrow(ByteWriter& writer, std::string_view bytes);
/// One A frame holding the pieces of an Arrow IPC stream, in order.
karvo::Result<void> write_arrow_pieces(ByteWriter& writer, std::span<const std::string_view> pieces);

}  // namespace karvo_protocol::frame
