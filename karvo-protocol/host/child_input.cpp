// Implementation details: the pipe is switched to non-blocking mode (only the
// host holds this end, so nobody else sees the flag) and every full pipe is
// waited out with poll, together with the child's exit descriptor.
#include "karvo-protocol/host/child_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace karvo_protocol::host {

ChildInputWriter::ChildInputWriter(karvo::UniqueFd fd, int exit_fd)
    : fd_(std::move(fd)), exit_fd_(exit_fd) {
  buffer_.reserve(frame::kStreamBufferBytes);
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

karvo::Result<void> ChildInputWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= frame::kStreamBufferBytes) {
    buffer_.append(bytes);
    return {};
  }
  auto flushed = flush();
  if (!flushed) return flushed;
  if (bytes.size() >= frame::kStreamBufferBytes) return write_all(bytes);
  buffer_.append(bytes);
  return {};
}

karvo::Result<void> ChildInputWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(buffer_);
  buffer_.clear();
  return written;
}

karvo::Result<void> ChildInputWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return karvo::fail(std::strerror(errno));
    auto writable = wait_until_writable();
    if (!writable) return writable;
  }
  return {};
}

karvo::Result<void> ChildInputWriter::wait_until_writable() {
  pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {exit_fd_, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(fds, 2, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return karvo::fail(std::strerror(errno));
  // A closed reading end shows as POLLERR; the next write reports it.
  if (fds[0].revents != 0) return {};
  // The child is gone; whoever else holds the pipe gets one more chance.
  pollfd output = {fd_.get(), POLLOUT, 0};
  do {
    rc = ::poll(&output, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0) return {};
  return karvo::fail("the plugin has exited and nothing reads its input");
}

}  // namespace karvo_protocol::host
