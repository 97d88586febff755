#include "karvo-protocol/frame/frame.h"

#include <array>

#include <fmt/format.h>

#include "karvo-protocol/frame/arrow.h"

namespace karvo_protocol::frame {
namespace {

FrameError malformed(std::string detail) {
  return FrameError{FrameError::Kind::Malformed, std::move(detail)};
}

// Fills `size` bytes completely; false when the input ends or fails first.
bool read_exactly(ByteReader& reader, char* data, std::size_t size) {
  while (size > 0) {
    auto got = reader.read(data, size);
    if (!got || *got == 0) return false;
    data += *got;
    size -= *got;
  }
  return true;
}

// The buffer is set aside once at its exact size and filled as bytes arrive;
// a body above kReserveLimitBytes gets its whole length only once that much
// has actually arrived, so a truncated stream that announced a huge frame
// never costs its whole length, and a real one is moved once, not at every
// doubling. A recycled buffer that is already long enough is cut to size,
// not refilled.
bool read_body(ByteReader& reader, std::string& body, std::size_t length) {
  constexpr std::size_t kGrowthBytes = std::size_t{1} << 20;
  constexpr std::size_t kReserveLimitBytes = std::size_t{64} << 20;
  std::size_t filled = 0;
  if (body.size() >= length) {
    body.resize(length);
  } else {
    body.clear();
    body.reserve(std::min(length, kReserveLimitBytes));
  }
  while (filled < length) {
    if (filled >= kReserveLimitBytes && body.capacity() < length) body.reserve(length);
    if (body.size() < length) body.resize(std::min(length, filled + kGrowthBytes));
    if (!read_exactly(reader, body.data() + filled, body.size() - filled)) return false;
    filled = body.size();
  }
  return true;
}

karvo::Result<Frame, FrameError> parse_json_body(std::string_view text) {
  try {
    return Frame{JsonFrame{msg::Json::parse(text)}};
  } catch (const nlohmann::json::exception& error) {
    return karvo::unexpected(malformed(fmt::format("invalid JSON: {}", error.what())));
  }
}

std::array<char, 4> length_bytes(std::size_t length) {
  return {static_cast<char>((length >> 24) & 0xFF), static_cast<char>((length >> 16) & 0xFF),
          static_cast<char>((length >> 8) & 0xFF), static_cast<char>(length & 0xFF)};
}

// Writes a frame whose body is `type` followed by the pieces, without
// copying them into a body buffer first.
karvo::Result<void> write_typed(ByteWriter& writer, char type, std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  if (size + 1 > kMaxFrameLen) return karvo::fail("frame too large");
  auto header = length_bytes(size + 1);
  std::array<char, 5> head = {header[0], header[1], header[2], header[3], type};
  auto written = writer.write(std::string_view(head.data(), head.size()));
  if (written) written = writer.write_pieces(pieces);
  if (!written) return written;
  return writer.flush();
}

karvo::Result<void> write_typed(ByteWriter& writer, char type, std::string_view payload) {
  return write_typed(writer, type, std::span<const std::string_view>(&payload, 1));
}

}  // namespace

std::string debug_text(const Frame& frame) {
  if (const auto* json = std::get_if<JsonFrame>(&frame)) {
    return fmt::format("Json({})", msg::dump_compact(json->value));
  }
  return fmt::format("Arrow frame ({} bytes)", std::get<ArrowFrame>(frame).bytes.size());
}

std::string FrameError::text() const {
  switch (kind) {
    case Kind::EndOfStream: return "end of stream";
    case Kind::Io: return fmt::format("I/O error: {}", detail);
    case Kind::Malformed: return fmt::format("malformed frame: {}", detail);
  }
  return "";
}

karvo::Result<Frame, FrameError> read_frame(ByteReader& reader, PayloadPool* pool) {
  // The header and the type byte are read apart from the body, so that an
  // Arrow payload lands at the start of its buffer and never moves.
  std::array<char, 5> header{};
  auto first = reader.read(header.data(), 1);
  if (!first) return karvo::unexpected(FrameError{FrameError::Kind::Io, first.error()});
  if (*first == 0) return karvo::unexpected(FrameError{FrameError::Kind::EndOfStream, ""});
  if (!read_exactly(reader, header.data() + 1, 3)) {
    return karvo::unexpected(malformed("stream ended inside a frame header"));
  }
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  if (length == 0 || length > kMaxFrameLen) {
    return karvo::unexpected(malformed(fmt::format("frame length {} is out of range", length)));
  }
  const auto ended_inside = [&] {
    return karvo::unexpected(malformed(fmt::format("stream ended inside a {}-byte frame", length)));
  };
  if (!read_exactly(reader, &header[4], 1)) return ended_inside();
  const char type = header[4];
  if (type == kArrowType) {
    std::string payload = pool != nullptr ? pool->take() : std::string();
    if (!read_body(reader, payload, length - 1)) return ended_inside();
    return Frame{ArrowFrame{std::move(payload)}};
  }
  std::string body;
  if (!read_body(reader, body, length - 1)) return ended_inside();
  if (type == kJsonType) return parse_json_body(body);
  return karvo::unexpected(malformed(
      fmt::format("unknown frame type byte 0x{:02x}", static_cast<unsigned char>(type))));
}

karvo::Result<void> write_body(ByteWriter& writer, std::string_view body) {
  // A frame announces at least its type byte; an empty body has no frame form.
  if (body.empty()) return karvo::fail("empty frame body");
  return write_typed(writer, body[0], body.substr(1));
}

karvo::Result<void> write_json(ByteWriter& writer, const msg::Json& message) {
  std::string text;
  try {
    // Bytes that aren't UTF-8 become U+FFFD rather than failing the frame:
    // a peer would take a missing frame for a crash.
    text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& error) {
    return karvo::fail(error.what());
  }
  return write_typed(writer, kJsonType, text);
}

karvo::Result<void> write_json_text(ByteWriter& writer, std::string_view json_text) {
  return write_typed(writer, kJsonType, json_text);
}

karvo::Result<void> write_arrow(ByteWriter& writer, std::string_view bytes) {
  return write_typed(writer, kArrowType, bytes);
}

karvo::Result<void> write_arrow_pieces(ByteWriter& writer, std::span<const std::string_view> pieces) {
  return write_typed(writer, kArrowType, pieces);
}

}  // namespace karvo_protocol::frame
