// Closes a connection that has made no progress for a while: a timer thread
// that shuts the socket down, so that whatever libssh is waiting in returns
// with an error instead of hanging the delivery. The caller reports progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace karvo_plugin_sftp {

class IdleLimit {
 public:
  IdleLimit(int socket_fd, std::chrono::milliseconds limit);
  /// Stops the timer; the socket stays open.
  ~IdleLimit();
  IdleLimit(const IdleLimit&) = delete;
  IdleLimit& operator=(const IdleLimit&) = delete;

  void progress();
  bool expired() const;

 private:
  void watch(std::stop_token stop);

  const int socket_fd_;
  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::chrono::steady_clock::time_point last_;
  bool expired_ = false;
  std::jthread thread_;
};

}  // namespace karvo_plugin_sftp
