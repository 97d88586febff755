#include "karvo-protocol/host/channel.h"

namespace karvo_protocol::host {

void FrameChannel::push(ChannelItem item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
}

void FrameChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

FrameChannel::Received FrameChannel::pop(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  auto has_news = [&] { return !items_.empty() || closed_; };
  if (timeout) {
    if (!ready_.wait_for(lock, *timeout, has_news)) return TimedOut{};
  } else {
    ready_.wait(lock, has_news);
  }
  if (items_.empty()) return Disconnected{};
  ChannelItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::optional<ChannelItem> FrameChannel::try_pop() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  ChannelItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

}  // namespace karvo_protocol::host
