// Byte streams under the frame codec: a reader and a writer interface, their
// 8192-byte buffered forms over a file descriptor, and in-memory forms for
// tests. The buffered objects do not own their descriptors' lifetimes beyond
// what the caller passes in as a UniqueFd. Reads return 0 bytes at end of input.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"

namespace karvo_protocol::frame {

constexpr std::size_t kStreamBufferBytes = 8192;

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  /// Reads up to `size` bytes; 0 means end of input. The error is the system's text.
  virtual karvo::Result<std::size_t> read(char* data, std::size_t size) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual karvo::Result<void> write(std::string_view bytes) = 0;
  /// Writes the pieces one after another, as `write` would each of them.
  virtual karvo::Result<void> write_pieces(std::span<const std::string_view> pieces);
  /// Hands buffered bytes to the stream underneath.
  virtual karvo::Result<void> flush() = 0;
};

class FdReader final : public ByteReader {
 public:
  explicit FdReader(karvo::UniqueFd fd) : fd_(std::move(fd)), buffer_(kStreamBufferBytes) {}
  karvo::Result<std::size_t> read(char* data, std::size_t size) override;
  /// Closes the descriptor now.
  void close() { fd_.reset(); }

 private:
  karvo::UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(karvo::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kStreamBufferBytes); }
  karvo::Result<void> write(std::string_view bytes) override;
  /// Large pieces go out in one vectored write behind what is buffered,
  /// without being copied into the buffer.
  karvo::Result<void> write_pieces(std::span<const std::string_view> pieces) override;
  karvo::Result<void> flush() override;
  /// Closes the descriptor; buffered bytes are dropped (flush first).
  void close() { fd_.reset(); }

 private:
  karvo::Result<void> write_all(std::string_view bytes);

  karvo::UniqueFd fd_;
  std::string buffer_;
};

/// Reads from a text held in memory.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  karvo::Result<std::size_t> read(char* data, std::size_t size) override;

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

/// Collects what is written; `fail_writes` makes every write fail.
class StringWriter final : public ByteWriter {
 public:
  karvo::Result<void> write(std::string_view bytes) override;
  karvo::Result<void> flush() override { return {}; }
  const std::string& bytes() const { return bytes_; }
  bool fail_writes = false;

 private:
  std::string bytes_;
};

}  // namespace karvo_protocol::frame
