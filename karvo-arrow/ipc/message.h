// Internals of the IPC formats shared by the stream and file forms: framing
// one encapsulated message, translating schemas to and from flatbuffers, and
// laying out or decoding a record batch body. Not for use outside karvo-arrow/ipc.
// Decoding trusts nothing: every length and offset is checked against the bytes.
#pragma once

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/ipc/format_generated.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_arrow::ipc::detail {

constexpr uint32_t kContinuation = 0xFFFFFFFF;
/// Metadata larger than this is refused before the verifier looks at it.
constexpr int64_t kMaxMetadataBytes = int64_t{1} << 28;

/// Sizes of one message as written, for the file footer's blocks.
struct WrittenMessage {
  int64_t offset = 0;
  int32_t metadata_bytes = 0;  // continuation, length and padded flatbuffer
  int64_t body_bytes = 0;
};

/// Appends a schema message (no body).
WrittenMessage append_schema_message(const Schema& schema, std::string& out);
/// A little more than append_batch_message will add, to reserve at once.
int64_t estimated_message_bytes(const RecordBatch& batch);
/// Appends a record batch message and its body.
WrittenMessage append_batch_message(const RecordBatch& batch, std::string& out);

/// One buffer of a batch body, unpadded.
struct BodyPiece {
  const uint8_t* data = nullptr;
  int64_t size = 0;
};

/// The zero bytes that follow a body piece of `size` bytes.
std::string_view body_padding(int64_t size);

/// A record batch message laid out for writing without copying its body:
/// the framed metadata, then the body pieces, each followed by its padding.
/// The pieces alias the batch's buffers (or copies held here where a slice
/// had to be rebased), so they are good while the batch lives and until the
/// next lay_out. Reused batch after batch, it keeps its memory.
class BatchMessage {
 public:
  void lay_out(const RecordBatch& batch);
  /// Continuation, length and the padded flatbuffer.
  const std::string& metadata() const { return metadata_; }
  const std::vector<BodyPiece>& pieces() const { return pieces_; }
  int64_t body_bytes() const { return body_bytes_; }

 private:
  void add(const uint8_t* data, int64_t size) { pieces_.push_back({data, size}); }
  void add_owned(std::vector<uint8_t> bytes);
  void add_bits(const Buffer& buffer, int64_t offset, int64_t length);
  void add_column(const Array& array);
  template <typename Offset>
  void add_offsets(const Array& array);

  flatbuffers::FlatBufferBuilder builder_;
  std::string metadata_;
  std::vector<BodyPiece> pieces_;
  std::deque<std::vector<uint8_t>> owned_;  // stable addresses for pieces
  int64_t body_bytes_ = 0;
};
/// Appends continuation, length and the finished flatbuffer padded to 8
/// bytes; returns the bytes appended.
int32_t append_framed_metadata(const flatbuffers::FlatBufferBuilder& builder, std::string& out);
/// Appends the end-of-stream marker.
void append_end_of_stream(std::string& out);

flatbuffers::Offset<fb::Schema> build_schema(flatbuffers::FlatBufferBuilder& builder, const Schema& schema);

/// One message read from `bytes` at `position`.
struct MessageRead {
  const fb::Message* message = nullptr;
  Buffer body;
  int64_t next = 0;  // position after the body
};

/// The message at `position`; nullopt at the end-of-stream marker or at the
/// very end of the bytes.
karvo::Result<std::optional<MessageRead>> read_message(const Buffer& bytes, int64_t position);

/// Element `index` of a vector of flatbuffer structs, copied out: the verifier
/// checks only 4-byte alignment, and these structs hold 8-byte fields.
template <typename T>
T struct_at(const flatbuffers::Vector<const T*>* vector, flatbuffers::uoffset_t index) {
  T value;
  std::memcpy(static_cast<void*>(&value), vector->Data() + static_cast<size_t>(index) * sizeof(T), sizeof(T));
  return value;
}

karvo::Result<Schema> decode_schema(const fb::Schema* schema);
karvo::Result<Schema> decode_schema_message(const MessageRead& read);
karvo::Result<RecordBatch> decode_batch(const Schema& schema, const MessageRead& read);

}  // namespace karvo_arrow::ipc::detail
