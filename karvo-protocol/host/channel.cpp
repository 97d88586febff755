/*
 * Passes frames and read errors between two threads under one mutex. ready_ wakes the receiver for
 * an item or the sender's close, and room_ wakes the sender when payload bytes leave or the
 * receiver closes. arrow_bytes_ must match the payloads in items_, so both change under the same
 * lock.
 */
#include "karvo-protocol/host/channel.h"

namespace karvo_protocol::host {
namespace {

std::size_t arrow_bytes_of(const ChannelItem& item) {
  if (!item) return 0;
  const auto* arrow = std::get_if<frame::ArrowFrame>(&*item);
  return arrow == nullptr ? 0 : arrow->bytes.size();
}

}  // namespace

void FrameChannel::push(ChannelItem item) {
  const std::size_t bytes = arrow_bytes_of(item);
  {
    std::unique_lock lock(mutex_);
    if (bytes > 0) {
      // The new payload's size isn't counted, so the total can pass the bound by one payload.
      room_.wait(lock, [&] { return receiver_closed_ || arrow_bytes_ < kQueuedArrowBytes; });
    }
    if (receiver_closed_) return;
    arrow_bytes_ += bytes;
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

void FrameChannel::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    items_.clear();
    arrow_bytes_ = 0;
  }
  room_.notify_one();
}

// The caller holds mutex_ and has checked that items_ isn't empty.
ChannelItem FrameChannel::take_front() {
  ChannelItem item = std::move(items_.front());
  items_.pop_front();
  arrow_bytes_ -= arrow_bytes_of(item);
  room_.notify_one();
  return item;
}

FrameChannel::Received FrameChannel::pop(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  auto has_news = [&] { return !items_.empty() || closed_; };
  if (timeout) {
    if (!ready_.wait_for(lock, *timeout, has_news)) return TimedOut{};
  } else {
    ready_.wait(lock, has_news);
  }
  // closed_ alone doesn't end the stream; items still queued go out first.
  if (items_.empty()) return Disconnected{};
  return take_front();
}

std::optional<ChannelItem> FrameChannel::try_pop() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  return take_front();
}

}  // namespace karvo_protocol::host
