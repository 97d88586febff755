// Framing of encapsulated messages: continuation marker, metadata length,
// flatbuffer padded to 8 bytes, then the body.
#include <fmt/format.h>

#include <cstring>

#include "karvo-arrow/ipc/message.h"

namespace karvo_arrow::ipc::detail {

namespace {

constexpr int64_t kMetadataAlignment = 8;

// Rounds a non-negative size up to a multiple of the alignment: 13 becomes (13 + 7) / 8 * 8 = 16,
// and 16 stays 16.
int64_t padded(int64_t size, int64_t alignment) { return (size + alignment - 1) / alignment * alignment; }

void append_u32(std::string& out, uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

}  // namespace

// The builder must be finished first. The length field holds the padded size, so a reader that
// skips it lands on the body. A 13-byte flatbuffer is announced as 16 and returns 24, with the 8
// header bytes counted.
int32_t append_framed_metadata(const flatbuffers::FlatBufferBuilder& builder, std::string& out) {
  const auto size = static_cast<int64_t>(builder.GetSize());
  const int64_t padded_size = padded(size, kMetadataAlignment);
  append_u32(out, kContinuation);
  append_u32(out, static_cast<uint32_t>(padded_size));
  out.append(reinterpret_cast<const char*>(builder.GetBufferPointer()), static_cast<size_t>(size));
  out.append(static_cast<size_t>(padded_size - size), '\0');
  return static_cast<int32_t>(padded_size + 8);
}

WrittenMessage append_schema_message(const Schema& schema, std::string& out) {
  flatbuffers::FlatBufferBuilder builder;
  auto schema_table = build_schema(builder, schema);
  builder.Finish(fb::CreateMessage(builder, fb::MetadataVersion_V5, fb::MessageHeader_Schema, schema_table.Union(), 0));
  WrittenMessage written;
  // Taken before anything is appended, so it is the message's start within `out`. body_bytes stays
  // 0.
  written.offset = static_cast<int64_t>(out.size());
  written.metadata_bytes = append_framed_metadata(builder, out);
  return written;
}

void append_end_of_stream(std::string& out) {
  append_u32(out, kContinuation);
  append_u32(out, 0);
}

// Each check makes the next read possible, and limits are compared with size - position, so a huge
// length cannot overflow a sum. The returned message points into `bytes`, which must outlive it.
karvo::Result<std::optional<MessageRead>> read_message(const Buffer& bytes, int64_t position) {
  const int64_t size = bytes.size();
  const uint8_t* data = bytes.data();
  // Running out exactly between two messages is a normal end, even without a marker.
  if (position == size) return std::optional<MessageRead>();
  if (size - position < 4) return karvo::fail(fmt::format("the stream ends inside a message header at byte {}", position));
  uint32_t word;
  std::memcpy(&word, data + position, 4);
  if (word != kContinuation) {
    return karvo::fail(fmt::format("no message starts at byte {}: the continuation marker is missing", position));
  }
  position += 4;
  if (size - position < 4) return karvo::fail(fmt::format("the stream ends inside a message header at byte {}", position));
  std::memcpy(&word, data + position, 4);
  position += 4;
  // Going through int32_t keeps the sign: 0xFFFFFFFE becomes -2 and is refused below, not taken as
  // 4294967294.
  const auto metadata_size = static_cast<int64_t>(static_cast<int32_t>(word));
  if (metadata_size == 0) return std::optional<MessageRead>();
  if (metadata_size < 0 || metadata_size > kMaxMetadataBytes) {
    return karvo::fail(fmt::format("a message announces {} bytes of metadata, which is not a valid size", metadata_size));
  }
  if (metadata_size > size - position) {
    return karvo::fail(fmt::format("a message's metadata of {} bytes runs past the end of the stream ({} bytes left)",
                                   metadata_size, size - position));
  }
  const uint8_t* metadata = data + position;
  // Flatbuffers are read in place, which needs the 8-byte alignment that
  // every writer keeps; misaligned metadata means a broken stream.
  if (reinterpret_cast<uintptr_t>(metadata) % 8 != 0) {
    return karvo::fail(fmt::format("the message at byte {} is not aligned to 8 bytes", position - 8));
  }
  // Must come before any accessor is used, because they follow offsets without checking them.
  flatbuffers::Verifier verifier(metadata, static_cast<size_t>(metadata_size));
  if (!fb::VerifyMessageBuffer(verifier)) return karvo::fail("a message's metadata is not a valid Arrow message");
  const fb::Message* message = fb::GetMessage(metadata);
  position += metadata_size;
  // To the verifier the body length is just a number, so it is compared with the remaining bytes
  // here, before slicing.
  const int64_t body_size = message->body_length();
  if (body_size < 0 || body_size > size - position) {
    return karvo::fail(fmt::format("a message's body of {} bytes runs past the end of the stream ({} bytes left)",
                                   body_size, size - position));
  }
  // From position 0, 120 bytes of metadata and a 64-byte body give next = 8 + 120 + 64 = 192.
  MessageRead read{message, bytes.slice(position, body_size), position + body_size};
  return std::optional<MessageRead>(read);
}

}  // namespace karvo_arrow::ipc::detail
