/*
 * A watcher thread sleeps until the last reported progress plus the limit, then marks expiry and
 * shuts the socket down; one mutex guards the time and the flag.
 */
#include "plugins/sftp/idle_limit.h"

#include <sys/socket.h>

namespace karvo_plugin_sftp {

IdleLimit::IdleLimit(int socket_fd, std::chrono::milliseconds limit)
    : socket_fd_(socket_fd),
      limit_(limit),
      last_(std::chrono::steady_clock::now()),
      thread_([this](std::stop_token stop) { watch(stop); }) {}

IdleLimit::~IdleLimit() {
  thread_.request_stop();
  wake_.notify_all();
}

void IdleLimit::progress() {
  const std::lock_guard lock(mutex_);
  last_ = std::chrono::steady_clock::now();
}

bool IdleLimit::expired() const {
  const std::lock_guard lock(mutex_);
  return expired_;
}

void IdleLimit::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto deadline = last_ + limit_;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Set before the shutdown, so whoever it unblocks finds expired() true.
      expired_ = true;
      ::shutdown(socket_fd_, SHUT_RDWR);
      return;
    }
    // progress() doesn't wake this; the loop wakes at the old deadline and works out the later
    // one.
    wake_.wait_until(lock, stop, deadline, [] { return false; });
  }
}

}  // namespace karvo_plugin_sftp
