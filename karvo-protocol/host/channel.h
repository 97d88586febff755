// FrameChannel: the unbounded queue from a plugin's stdout reader thread to
// its owner. One sender, one receiver; the sender closes it when it stops, and
// the receiver then sees Disconnected once every queued item is taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "karvo-base/result.h"
#include "karvo-protocol/frame/frame.h"

namespace karvo_protocol::host {

using ChannelItem = karvo::Result<frame::Frame, frame::FrameError>;

class FrameChannel {
 public:
  struct TimedOut {};
  struct Disconnected {};
  using Received = std::variant<ChannelItem, TimedOut, Disconnected>;

  void push(ChannelItem item);
  void close_sender();
  /// Waits without limit when `timeout` is empty.
  Received pop(std::optional<std::chrono::milliseconds> timeout);
  /// Takes an item only when one is already there.
  std::optional<ChannelItem> try_pop();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ChannelItem> items_;
  bool closed_ = false;
};

}  // namespace karvo_protocol::host
