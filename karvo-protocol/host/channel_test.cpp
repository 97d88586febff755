/*
 * Tests the queue's waiting rules, first on one thread and then with a real sender thread. A
 * broken rule would mostly show as a test that hangs, not as a failed comparison.
 */
#include "karvo-protocol/host/channel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace karvo_protocol::host {
namespace {

ChannelItem arrow(std::size_t bytes) { return ChannelItem(frame::ArrowFrame{std::string(bytes, 'x')}); }
ChannelItem json(const char* type) { return ChannelItem(frame::JsonFrame{msg::Json{{"type", type}}}); }

std::string describe(FrameChannel::Received received) {
  if (std::holds_alternative<FrameChannel::Disconnected>(received)) return "disconnected";
  if (std::holds_alternative<FrameChannel::TimedOut>(received)) return "timed out";
  // Dereferences the item unchecked, so it suits frames but not queued errors.
  return frame::debug_text(*std::get<ChannelItem>(received));
}

TEST(FrameChannel, RepliesPassAFullQueueAndOrderHolds) {
  FrameChannel channel;
  // One payload over the bound gets in; replies after it never wait.
  channel.push(arrow(FrameChannel::kQueuedArrowBytes + 1));
  // Sender and receiver are the same thread here, so a push that waited would never return.
  channel.push(json("result_end"));
  channel.push(json("error"));
  channel.close_sender();
  EXPECT_EQ(describe(channel.pop(std::nullopt)), fmt::format("Arrow frame ({} bytes)", FrameChannel::kQueuedArrowBytes + 1));
  EXPECT_EQ(describe(channel.pop(std::nullopt)), R"(Json({"type":"result_end"}))");
  EXPECT_EQ(describe(channel.pop(std::nullopt)), R"(Json({"type":"error"}))");
  EXPECT_EQ(describe(channel.pop(std::nullopt)), "disconnected");
}

TEST(FrameChannel, ASenderHeldBackByTheBoundGoesOnOnceTaken) {
  FrameChannel channel;
  std::thread sender([&] {
    // Two halves reach the bound, so the third push waits until a payload has been taken.
    for (int i = 0; i < 4; ++i) channel.push(arrow(FrameChannel::kQueuedArrowBytes / 2));
    channel.close_sender();
  });
  int payloads = 0;
  while (!std::holds_alternative<FrameChannel::Disconnected>(channel.pop(std::nullopt))) ++payloads;
  sender.join();
  EXPECT_EQ(payloads, 4);
}

TEST(FrameChannel, ClosingTheReceiverReleasesAWaitingSender) {
  // The process owner closes the receiver before it joins the reader: a
  // reader waiting for room must not keep the join waiting for ever.
  FrameChannel channel;
  std::thread sender([&] {
    // If the sender runs first, its second push waits until the close; if the close comes first,
    // the pushes drop their items. Both orders must end.
    for (int i = 0; i < 3; ++i) channel.push(arrow(FrameChannel::kQueuedArrowBytes));
    channel.close_sender();
  });
  channel.close_receiver();
  sender.join();
  // Holds in either order, because closing empties the queue and later pushes add nothing.
  EXPECT_FALSE(channel.try_pop());
}

}  // namespace
}  // namespace karvo_protocol::host
