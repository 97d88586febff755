#include "karvo-protocol/host/reader_threads.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "karvo-protocol/frame/frame.h"
#include "karvo-text/unicode.h"

namespace karvo_protocol::host {
namespace {

// A buffered pipe reader that gives up as soon as `cancel_fd` is readable,
// and ends its input once `exit_fd` (when given) says the writer has exited
// and nothing it wrote is left unread.
class CancellableReader final : public frame::ByteReader {
 public:
  CancellableReader(karvo::UniqueFd fd, int cancel_fd, int exit_fd = -1)
      : fd_(std::move(fd)),
        cancel_fd_(cancel_fd),
        exit_fd_(exit_fd),
        buffer_(frame::kStreamBufferBytes) {}

  /// True once the input has ended: end of file, or the writer gone.
  bool has_ended() const { return ended_; }

  karvo::Result<std::size_t> read(char* data, std::size_t size) override {
    if (begin_ == end_) {
      // Large reads bypass the buffer: an Arrow body goes straight to its
      // place in as few system calls as the pipe allows.
      if (size >= buffer_.size()) return fill(data, size);
      auto filled = fill(buffer_.data(), buffer_.size());
      if (!filled) return karvo::unexpected(filled.error());
      begin_ = 0;
      end_ = *filled;
      if (*filled == 0) return std::size_t{0};
    }
    std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.data() + begin_, count);
    begin_ += count;
    return count;
  }

 private:
  // Waits for input and reads what there is, up to `size` bytes, into `into`.
  karvo::Result<std::size_t> fill(char* into, std::size_t size) {
    // Poll ignores the exit entry when there is no exit descriptor.
    pollfd fds[3] = {{fd_.get(), POLLIN, 0}, {cancel_fd_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
    while (true) {
      int rc = ::poll(fds, 3, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return karvo::fail(std::strerror(errno));
      if (fds[1].revents != 0) return karvo::fail("reader cancelled");
      if (fds[0].revents != 0) break;
      // The writer has exited: a grandchild that inherited the pipe may keep
      // it open for ever, so only what is already there is still to come.
      if (has_input_now()) break;
      ended_ = true;
      return std::size_t{0};
    }
    ssize_t got;
    do {
      got = ::read(fd_.get(), into, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return karvo::fail(std::strerror(errno));
    if (got == 0) ended_ = true;
    return static_cast<std::size_t>(got);
  }

  // Asked after the exit was seen, so everything the writer wrote before it
  // exited shows here.
  bool has_input_now() const {
    pollfd input = {fd_.get(), POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&input, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  karvo::UniqueFd fd_;
  int cancel_fd_;
  int exit_fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

void emit_line(std::string line, const std::string& display_name, const LogCallback& log,
               StderrTail& tail) {
  if (line.ends_with('\r')) line.pop_back();
  line = replace_invalid_utf8(line);
  if (log) log(display_name, line);
  std::lock_guard lock(tail.mutex);
  if (tail.lines.size() == StderrTail::kKeptLines) tail.lines.pop_front();
  tail.lines.push_back(std::move(line));
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto decoded = karvo_text::unicode::decode_at(bytes, pos);
    bool invalid = decoded.scalar == 0xFFFD && decoded.length_bytes == 1;
    out.append(invalid ? std::string_view("\xEF\xBF\xBD") : bytes.substr(pos, decoded.length_bytes));
    pos += decoded.length_bytes;
  }
  return out;
}

void run_stdout_reader(karvo::UniqueFd fd, int cancel_fd, int exit_fd, std::shared_ptr<FrameChannel> channel,
                       std::shared_ptr<frame::PayloadPool> payloads) {
  CancellableReader reader(std::move(fd), cancel_fd, exit_fd);
  while (true) {
    auto item = frame::read_frame(reader, payloads.get());
    bool stop = !item.has_value();
    // A frame cut short by the end of the output is a child that died while
    // it wrote (killed, out of memory), not one that broke the protocol.
    if (stop && item.error().kind == frame::FrameError::Kind::Malformed && reader.has_ended()) {
      item = ChannelItem(
          karvo::unexpected(frame::FrameError{frame::FrameError::Kind::EndOfStream, ""}));
    }
    channel->push(std::move(item));
    if (stop) break;
  }
  channel->close_sender();
}

void run_stderr_reader(karvo::UniqueFd fd, int cancel_fd, std::string display_name,
                       LogCallback log, std::shared_ptr<StderrTail> tail) {
  CancellableReader reader(std::move(fd), cancel_fd);
  std::string line;
  std::vector<char> chunk(frame::kStreamBufferBytes);
  while (true) {
    auto got = reader.read(chunk.data(), chunk.size());
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      if (chunk[i] != '\n') {
        line.push_back(chunk[i]);
        continue;
      }
      emit_line(std::move(line), display_name, log, *tail);
      line.clear();
    }
  }
  if (!line.empty()) emit_line(std::move(line), display_name, log, *tail);
  {
    std::lock_guard lock(tail->mutex);
    tail->done = true;
  }
  tail->done_signal.notify_all();
}

}  // namespace karvo_protocol::host
