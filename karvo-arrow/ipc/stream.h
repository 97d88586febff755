// The Arrow IPC stream format: a schema message, record batch messages and an
// end-of-stream marker. Reading checks every length against the bytes and
// fails with a message, never reads past them; decoded arrays alias one copy
// of the input (or the caller's shared bytes, which then stay alive with them).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_arrow::ipc {

struct StreamContents {
  Schema schema;
  std::vector<RecordBatch> batches;
};

/// A whole stream: the schema, each batch, the end-of-stream marker. Every
/// batch must have the schema's column types.
karvo::Result<std::string> write_stream(const Schema& schema, const std::vector<RecordBatch>& batches);
/// Copies the bytes once; the batches share that copy.
karvo::Result<StreamContents> read_stream(std::string_view bytes);
/// Reads without copying: the batches keep `bytes` alive.
karvo::Result<StreamContents> read_stream(std::shared_ptr<const std::string> bytes);

/// A schema-only message (what the Parquet writer stores as "ARROW:schema").
karvo::Result<std::string> write_schema_message(const Schema& schema);
/// The schema of a schema-only message or of a stream.
karvo::Result<Schema> read_schema_message(std::string_view bytes);

/// Writes a stream piece by piece: each call returns the bytes to send next.
class StreamWriter {
 public:
  explicit StreamWriter(Schema schema) : schema_(std::move(schema)) {}
  /// The schema message; call once, first.
  std::string begin() const;
  /// One batch message; fails when the batch doesn't match the schema.
  karvo::Result<std::string> write(const RecordBatch& batch) const;
  /// The end-of-stream marker.
  std::string end() const;

 private:
  Schema schema_;
};

namespace detail {
class BatchMessage;
}  // namespace detail

/// One batch as a whole stream (schema, the batch, end marker) in pieces to be
/// written one after another, for a vectored write: the batch's buffers are
/// not copied, and the encoder's own bytes keep their room from one batch to
/// the next. The pieces are good while the batch lives and until the next encode.
class StreamEncoder {
 public:
  StreamEncoder();
  StreamEncoder(StreamEncoder&&) noexcept;
  StreamEncoder& operator=(StreamEncoder&&) noexcept;
  ~StreamEncoder();

  karvo::Result<std::span<const std::string_view>> encode(const RecordBatch& batch);
  /// The bytes of the pieces of the last encode, together.
  int64_t size_bytes() const { return size_bytes_; }

 private:
  std::unique_ptr<detail::BatchMessage> message_;
  std::string head_;  // the schema message and the batch's metadata
  std::string end_;
  std::vector<std::string_view> pieces_;
  int64_t size_bytes_ = 0;
};

/// Reads a stream batch by batch; the batches alias the given bytes.
class StreamReader {
 public:
  static karvo::Result<StreamReader> open(std::shared_ptr<const std::string> bytes);
  const Schema& schema() const { return schema_; }
  /// The next batch, or nullopt after the last one.
  karvo::Result<std::optional<RecordBatch>> next();

 private:
  StreamReader(Buffer bytes, Schema schema, int64_t position)
      : bytes_(std::move(bytes)), schema_(std::move(schema)), position_(position) {}

  Buffer bytes_;
  Schema schema_;
  int64_t position_ = 0;
  bool finished_ = false;
};

/// Fails when the batch's columns don't have the schema's types and count.
karvo::Result<void> check_batch_matches(const Schema& schema, const RecordBatch& batch);

}  // namespace karvo_arrow::ipc
