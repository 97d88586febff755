/*
 * Turns record batches into the Arrow stream form and back: a schema message, one message per
 * batch, then an end marker. StreamWriter returns these parts as separate strings and tracks no
 * progress, so its caller must join them in the order begin, write, end. StreamEncoder instead
 * makes each batch a complete stream of its own, given as a list of views that spares copying the
 * body. Reading starts with StreamReader::open, which takes the schema, and each call of next then
 * moves a position forward by one message.
 */
#include "karvo-arrow/ipc/stream.h"

#include <fmt/format.h>

#include "karvo-arrow/ipc/message.h"

namespace karvo_arrow::ipc {

namespace {

// Wraps the string without copying it; the Buffer takes over the shared ownership. Pointer and
// size are read first because the move leaves `bytes` null. The argument itself must not be null.
Buffer share(std::shared_ptr<const std::string> bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  const auto size = static_cast<int64_t>(bytes->size());
  return Buffer(std::move(bytes), data, size);
}

karvo::Result<void> check_version(const fb::Message* message) {
  if (message->version() >= fb::MetadataVersion_V4) return {};
  // The enum counts from 0 for V1, so 1 is added for the text: a stored 2 is reported as V3.
  return karvo::fail(fmt::format("metadata version V{} of the Arrow stream is too old; V4 or newer is needed",
                                 static_cast<int>(message->version()) + 1));
}

}  // namespace

// The column count is compared first, which makes indexing the fields by column valid. Only types
// and lengths are compared after that: names and nullability may differ, and a batch without
// columns passes with any row count.
karvo::Result<void> check_batch_matches(const Schema& schema, const RecordBatch& batch) {
  if (batch.columns.size() != schema.fields.size()) {
    return karvo::fail(fmt::format("a batch has {} columns but the stream's schema has {} fields",
                                   batch.columns.size(), schema.fields.size()));
  }
  for (size_t i = 0; i < batch.columns.size(); ++i) {
    const Field& field = schema.fields[i];
    if (batch.columns[i].type() != field.type) {
      return karvo::fail(fmt::format("column `{}` is {} but the stream's schema says {}", field.name,
                                     display_name(batch.columns[i].type()), display_name(field.type)));
    }
    if (batch.columns[i].length() != batch.num_rows) {
      return karvo::fail(fmt::format("column `{}` has {} rows but its batch has {}", field.name,
                                     batch.columns[i].length(), batch.num_rows));
    }
  }
  return {};
}

std::string StreamWriter::begin() const {
  std::string out;
  detail::append_schema_message(schema_, out);
  return out;
}

// Returns the batch's message alone, which is readable only after the output of begin().
karvo::Result<std::string> StreamWriter::write(const RecordBatch& batch) const {
  auto matches = check_batch_matches(schema_, batch);
  if (!matches) return karvo::unexpected(matches.error());
  std::string out;
  detail::append_batch_message(batch, out);
  return out;
}

std::string StreamWriter::end() const {
  std::string out;
  detail::append_end_of_stream(out);
  return out;
}

StreamEncoder::StreamEncoder() : message_(std::make_unique<detail::BatchMessage>()) {
  detail::append_end_of_stream(end_);
}
// The moves and the destructor are defaulted here, where BatchMessage is complete, as unique_ptr
// needs to delete it. A moved-from encoder has no message_ and must be assigned to before it
// encodes again.
StreamEncoder::StreamEncoder(StreamEncoder&&) noexcept = default;
StreamEncoder& StreamEncoder::operator=(StreamEncoder&&) noexcept = default;
StreamEncoder::~StreamEncoder() = default;

// The views point into the batch's buffers and into this encoder, so they hold only while the
// batch lives and until the next encode.
karvo::Result<std::span<const std::string_view>> StreamEncoder::encode(const RecordBatch& batch) {
  auto matches = check_batch_matches(batch.schema, batch);
  if (!matches) return karvo::unexpected(matches.error());
  message_->lay_out(batch);
  head_.clear();
  detail::append_schema_message(batch.schema, head_);
  head_ += message_->metadata();
  pieces_.clear();
  // The view is taken only once head_ is complete, since appending afterwards could move its
  // memory.
  pieces_.push_back(head_);
  for (const detail::BodyPiece& piece : message_->pieces()) {
    if (piece.size > 0) pieces_.emplace_back(reinterpret_cast<const char*>(piece.data), static_cast<size_t>(piece.size));
    const std::string_view padding = detail::body_padding(piece.size);
    if (!padding.empty()) pieces_.push_back(padding);
  }
  pieces_.push_back(end_);
  // Summed over the finished pieces, so framing, padding and the end marker are included.
  size_bytes_ = 0;
  for (std::string_view piece : pieces_) size_bytes_ += static_cast<int64_t>(piece.size());
  return std::span<const std::string_view>(pieces_);
}

karvo::Result<std::string> write_stream(const Schema& schema, const std::vector<RecordBatch>& batches) {
  std::string out;
  // The starting 4096 leaves room for the schema and the end marker. A low estimate costs only a
  // reallocation.
  int64_t estimate = 4096;
  for (const auto& batch : batches) estimate += detail::estimated_message_bytes(batch);
  out.reserve(static_cast<size_t>(estimate));
  detail::append_schema_message(schema, out);
  for (const auto& batch : batches) {
    auto matches = check_batch_matches(schema, batch);
    // A mismatch drops the batches already encoded; no partial stream is returned.
    if (!matches) return karvo::unexpected(matches.error());
    detail::append_batch_message(batch, out);
  }
  detail::append_end_of_stream(out);
  return out;
}

karvo::Result<std::string> write_schema_message(const Schema& schema) {
  std::string out;
  detail::append_schema_message(schema, out);
  return out;
}

karvo::Result<StreamReader> StreamReader::open(std::shared_ptr<const std::string> bytes) {
  Buffer all = share(std::move(bytes));
  auto first = detail::read_message(all, 0);
  if (!first) return karvo::unexpected(first.error());
  // Covers both no bytes at all and a lone end marker, as read_message gives nullopt for each.
  if (!*first) return karvo::fail("the stream is empty; it has no schema message");
  auto version = check_version((*first)->message);
  if (!version) return karvo::unexpected(version.error());
  auto schema = detail::decode_schema_message(**first);
  if (!schema) return karvo::unexpected(schema.error());
  const int64_t next = (*first)->next;
  return StreamReader(std::move(all), std::move(*schema), next);
}

// Gives nullopt at the end, and finished_ makes every later call do the same.
karvo::Result<std::optional<RecordBatch>> StreamReader::next() {
  if (finished_) return std::optional<RecordBatch>();
  auto read = detail::read_message(bytes_, position_);
  if (!read) return karvo::unexpected(read.error());
  if (!*read) {
    finished_ = true;
    return std::optional<RecordBatch>();
  }
  const detail::MessageRead& message = **read;
  auto version = check_version(message.message);
  if (!version) return karvo::unexpected(version.error());
  // Advanced before the type check and the decoding, so after an error in either the next call
  // goes on with the following message. An error further up leaves the position alone and comes
  // back on each call.
  position_ = message.next;
  switch (message.message->header_type()) {
    case fb::MessageHeader_RecordBatch:
      break;
    case fb::MessageHeader_Schema:
      return karvo::fail("the stream has a second schema message");
    case fb::MessageHeader_DictionaryBatch:
      return karvo::fail("dictionary batches are not supported");
    default:
      return karvo::fail(fmt::format("unexpected message type {} in the stream",
                                     static_cast<int>(message.message->header_type())));
  }
  auto batch = detail::decode_batch(schema_, message);
  if (!batch) return karvo::unexpected(batch.error());
  return std::optional<RecordBatch>(std::move(*batch));
}

karvo::Result<StreamContents> read_stream(std::shared_ptr<const std::string> bytes) {
  auto reader = StreamReader::open(std::move(bytes));
  if (!reader) return karvo::unexpected(reader.error());
  StreamContents contents{reader->schema(), {}};
  while (true) {
    auto batch = reader->next();
    // One bad message fails the whole read, and the batches decoded before it are dropped.
    if (!batch) return karvo::unexpected(batch.error());
    if (!*batch) break;
    contents.batches.push_back(std::move(**batch));
  }
  return contents;
}

karvo::Result<StreamContents> read_stream(std::string_view bytes) {
  // Copies the viewed bytes, which gives the batches an owner to share once the caller's memory is
  // gone.
  return read_stream(std::make_shared<const std::string>(bytes));
}

karvo::Result<Schema> read_schema_message(std::string_view bytes) {
  // Opening reads just the first message, so the output of write_schema_message is enough even
  // without an end marker, and anything after it is ignored.
  auto reader = StreamReader::open(std::make_shared<const std::string>(bytes));
  if (!reader) return karvo::unexpected(reader.error());
  return reader->schema();
}

}  // namespace karvo_arrow::ipc
