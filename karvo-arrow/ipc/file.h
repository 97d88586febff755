// The Arrow IPC file format: "ARROW1" magic, the stream messages, a footer
// that locates every batch, and the magic again. FileWriter appends batches
// to a file on disk as they come; FileReader reads one batch at a time from
// a file on disk, so memory holds one batch however large the file is.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/ipc/stream.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"

namespace karvo_arrow::ipc {

/// A whole file in memory.
karvo::Result<std::string> write_file(const Schema& schema, const std::vector<RecordBatch>& batches);
/// Copies the bytes once; the batches share that copy.
karvo::Result<StreamContents> read_file(std::string_view bytes);

class FileWriter {
 public:
  /// Creates (or truncates) `path` and writes the magic and the schema.
  static karvo::Result<FileWriter> create(const std::filesystem::path& path, Schema schema);

  karvo::Result<void> write(const RecordBatch& batch);
  /// Writes the footer and closes the file; without it the file is unreadable.
  karvo::Result<void> close();

  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();

 private:
  struct Block {
    int64_t offset;
    int32_t metadata_bytes;
    int64_t body_bytes;
  };
  FileWriter(std::filesystem::path path, karvo::UniqueFd fd, Schema schema);
  karvo::Result<void> append(std::span<const std::string_view> pieces);
  karvo::Result<void> append(std::string_view bytes);

  std::filesystem::path path_;
  karvo::UniqueFd fd_;
  Schema schema_;
  int64_t position_ = 0;
  std::vector<Block> blocks_;
  // Kept from one batch to the next, with their memory.
  std::unique_ptr<detail::BatchMessage> message_;
  std::vector<std::string_view> pieces_;
};

class FileReader {
 public:
  /// Reads the footer; fails when the file is not an Arrow IPC file.
  static karvo::Result<FileReader> open(const std::filesystem::path& path);
  static karvo::Result<FileReader> from_bytes(std::shared_ptr<const std::string> bytes);

  const Schema& schema() const { return schema_; }
  int64_t num_batches() const { return static_cast<int64_t>(blocks_.size()); }
  /// Batch `index` (0-based, below num_batches()); read from disk afresh
  /// for a reader that was opened on a path.
  karvo::Result<RecordBatch> batch(int64_t index) const;
  /// Batch `index` as a one-batch IPC stream (schema, the batch's message as
  /// the file holds it, end marker) in `out`, without decoding it: the bytes
  /// write_stream gives for that batch. `out` is reused: a buffer kept from
  /// the last call costs no new memory.
  karvo::Result<void> batch_stream(int64_t index, std::string& out) const;

 private:
  struct Block {
    int64_t offset;
    int64_t metadata_bytes;
    int64_t body_bytes;
  };
  static karvo::Result<FileReader> from_footer(const uint8_t* footer, int32_t footer_size, int64_t footer_start);
  karvo::Result<Buffer> block_bytes(const Block& block) const;

  // Exactly one of the two holds the messages: the whole file in memory,
  // or the open file.
  Buffer bytes_;
  std::shared_ptr<karvo::UniqueFd> file_;
  std::string path_;
  Schema schema_;
  std::vector<Block> blocks_;
  // The schema message that starts every stream batch_stream writes.
  std::string stream_head_;
};

}  // namespace karvo_arrow::ipc
