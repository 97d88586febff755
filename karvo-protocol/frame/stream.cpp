/*
 * Moves bytes between callers and a descriptor or a string. The descriptor forms collect small
 * transfers in a buffer and let large ones go past it, always sending what is buffered first so
 * that order holds. System calls interrupted by a signal are repeated, and other failures come
 * back as the system's text.
 */
#include "karvo-protocol/frame/stream.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "karvo-base/write_all.h"

namespace karvo_protocol::frame {

karvo::Result<std::size_t> FdReader::read(char* data, std::size_t size) {
  // The 0 returned here looks the same as end of input, so a caller looking for the end must ask
  // for at least one byte.
  if (size == 0) return std::size_t{0};
  if (begin_ == end_) {
    // Large reads bypass the buffer: an Arrow body goes straight to its place.
    bool direct = size >= buffer_.size();
    char* target = direct ? data : buffer_.data();
    std::size_t capacity = direct ? size : buffer_.size();
    ssize_t got;
    do {
      got = ::read(fd_.get(), target, capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return karvo::fail(std::strerror(errno));
    if (direct) return static_cast<std::size_t>(got);
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (end_ == 0) return std::size_t{0};
  }
  // May give less than asked: with 100 bytes buffered and 500 wanted, it returns 100 without
  // another system call.
  std::size_t count = std::min(size, end_ - begin_);
  std::memcpy(data, buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

karvo::Result<void> FdWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return karvo::fail(std::strerror(errno));
    // The system may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

karvo::Result<void> FdWriter::write(std::string_view bytes) {
  // With 8000 bytes buffered, 192 more still fit; 193 force a flush first.
  if (buffer_.size() + bytes.size() <= kStreamBufferBytes) {
    buffer_.append(bytes);
    return {};
  }
  auto flushed = flush();
  if (!flushed) return flushed;
  if (bytes.size() >= kStreamBufferBytes) return write_all(bytes);
  buffer_.append(bytes);
  return {};
}

karvo::Result<void> ByteWriter::write_pieces(std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    auto written = write(piece);
    if (!written) return written;
  }
  return {};
}

karvo::Result<void> FdWriter::write_pieces(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (buffer_.size() + total <= kStreamBufferBytes) {
    for (std::string_view piece : pieces) buffer_.append(piece);
    return {};
  }
  std::vector<std::string_view> all;
  all.reserve(pieces.size() + 1);
  // This view points into buffer_, which must stay unchanged until the write is done.
  all.push_back(buffer_);
  all.insert(all.end(), pieces.begin(), pieces.end());
  auto written = karvo::write_all(fd_.get(), all);
  buffer_.clear();
  return written;
}

karvo::Result<void> FdWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(buffer_);
  // Cleared after a failure too: some bytes may already be out, and a later flush would send them
  // twice.
  buffer_.clear();
  return written;
}

karvo::Result<std::size_t> StringReader::read(char* data, std::size_t size) {
  std::size_t count = std::min(size, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

karvo::Result<void> StringWriter::write(std::string_view bytes) {
  if (fail_writes) return karvo::fail("Broken pipe");
  bytes_.append(bytes);
  return {};
}

}  // namespace karvo_protocol::frame
