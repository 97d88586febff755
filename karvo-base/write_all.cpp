/*
 * Turns the pieces into iovecs and calls writev until none is left, at most IOV_MAX per call.
 * `left` is the part still to be written, and it shrinks after each successful call.
 */
#include "karvo-base/write_all.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace karvo {

Result<void> write_all(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::span<iovec> left(vectors);
  while (!left.empty()) {
    const auto count = static_cast<int>(std::min<std::size_t>(left.size(), IOV_MAX));
    const ssize_t put = ::writev(fd, left.data(), count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail(std::strerror(errno));
    auto done = static_cast<std::size_t>(put);
    // With pieces of 3, 5 and 4 bytes and 6 written, the first is dropped and the second keeps its
    // last 2 bytes.
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (done > 0) {
      left.front().iov_base = static_cast<char*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  return {};
}

}  // namespace karvo
