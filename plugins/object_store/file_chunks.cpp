/*
 * Moves file bytes into a caller's buffer and lends such a buffer to an HTTP request. The buffer's
 * size sets how much fill_from asks for; stream_body copies straight out of the borrowed bytes, so
 * they must stay unchanged until the request is done.
 */
#include "plugins/object_store/file_chunks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace karvo_plugin_object_store {

karvo::Result<std::size_t> fill_from(int fd, std::string& buffer) {
  std::size_t count = 0;
  while (count < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + count, buffer.size() - count);
    // A signal may interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return karvo::fail(std::string(std::strerror(errno)));
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return count;
}

void stream_body(karvo_http::Request& request, std::string_view bytes) {
  // The callback is copied with the request, so the position lives beside it, shared.
  auto sent = std::make_shared<std::size_t>(0);
  request.read_body = [bytes, sent](char* out, std::size_t room) {
    // Once all bytes are sent this is 0, which leaves the callback returning 0.
    const std::size_t n = std::min(room, bytes.size() - *sent);
    std::memcpy(out, bytes.data() + *sent, n);
    *sent += n;
    return n;
  };
  request.rewind_body = [sent] {
    *sent = 0;
    return true;
  };
  request.body_bytes = bytes.size();
}

}  // namespace karvo_plugin_object_store
