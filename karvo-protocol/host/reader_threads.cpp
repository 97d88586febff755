#include "karvo-protocol/host/reader_threads.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/unicode.h"

namespace karvo_protocol::host {
namespace {

// A buffered pipe reader that gives up as soon as `cancel_fd` is readable.
class CancellableReader final : public frame::ByteReader {
 public:
  CancellableReader(karvo::UniqueFd fd, int cancel_fd)
      : fd_(std::move(fd)), cancel_fd_(cancel_fd), buffer_(frame::kStreamBufferBytes) {}

  karvo::Result<std::size_t> read(char* data, std::size_t size) override {
    if (begin_ == end_) {
      auto filled = fill();
      if (!filled) return karvo::unexpected(filled.error());
      if (*filled == 0) return std::size_t{0};
    }
    std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.data() + begin_, count);
    begin_ += count;
    return count;
  }

 private:
  karvo::Result<std::size_t> fill() {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
    while (true) {
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return karvo::fail(std::strerror(errno));
      if (fds[1].revents != 0) return karvo::fail("reader cancelled");
      break;
    }
    ssize_t got;
    do {
      got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return karvo::fail(std::strerror(errno));
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return end_;
  }

  karvo::UniqueFd fd_;
  int cancel_fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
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
    auto decoded = unicode::decode_at(bytes, pos);
    bool invalid = decoded.scalar == 0xFFFD && decoded.length_bytes == 1;
    out.append(invalid ? std::string_view("\xEF\xBF\xBD") : bytes.substr(pos, decoded.length_bytes));
    pos += decoded.length_bytes;
  }
  return out;
}

void run_stdout_reader(karvo::UniqueFd fd, int cancel_fd, std::shared_ptr<FrameChannel> channel) {
  CancellableReader reader(std::move(fd), cancel_fd);
  while (true) {
    auto item = frame::read_frame(reader);
    bool stop = !item.has_value();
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
