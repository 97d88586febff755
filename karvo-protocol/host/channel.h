// FrameChannel: the queue from a plugin's stdout reader thread to its owner.
// One sender, one receiver; the sender closes it when it stops, and the
// receiver then sees Disconnected once every queued item is taken. Arrow
// payloads waiting in it are bounded: past the bound the sender waits, so a
// plugin that produces faster than its owner takes rows is held back by the
// pipe instead of filling memory. Replies and errors never wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
  /// Arrow payload bytes queued before the sender waits; one payload of any
  /// size always gets in.
  static constexpr std::size_t kQueuedArrowBytes = 8 * 1024 * 1024;

  struct TimedOut {};
  struct Disconnected {};
  using Received = std::variant<ChannelItem, TimedOut, Disconnected>;

  /// Waits while the Arrow payloads already queued reach the bound.
  void push(ChannelItem item);
  void close_sender();
  /// Nobody takes items any more: a waiting push returns and later ones
  /// drop their item, so the sender can run to its end.
  void close_receiver();
  /// Waits without limit when `timeout` is empty.
  Received pop(std::optional<std::chrono::milliseconds> timeout);
  /// Takes an item only when one is already there.
  std::optional<ChannelItem> try_pop();

 private:
  ChannelItem take_front();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<ChannelItem> items_;
  std::size_t arrow_bytes_ = 0;
  bool closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace karvo_protocol::host
