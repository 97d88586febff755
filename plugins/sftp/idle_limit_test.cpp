/*
 * Runs IdleLimit on one end of a local socket pair, once past its limit and once dropped long
 * before it.
 */
#include "plugins/sftp/idle_limit.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "karvo-base/unique_fd.h"

namespace {

TEST(IdleLimit, ShutsASilentConnectionDown) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const karvo::UniqueFd ours(ends[0]);
  const karvo::UniqueFd peer(ends[1]);
  karvo_plugin_sftp::IdleLimit limit(ours.get(), std::chrono::milliseconds(50));
  limit.progress();
  // The peer never writes: only the limit can end this read.
  char byte = 0;
  // The shutdown makes the blocked read return 0, end of file, after about 50 ms.
  EXPECT_EQ(::read(ours.get(), &byte, 1), 0);
  EXPECT_TRUE(limit.expired());
}

TEST(IdleLimit, LeavesTheSocketOpenWhenDroppedInTime) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const karvo::UniqueFd ours(ends[0]);
  const karvo::UniqueFd peer(ends[1]);
  {
    const karvo_plugin_sftp::IdleLimit limit(ours.get(), std::chrono::hours(1));
    EXPECT_FALSE(limit.expired());
  }
  // The timer thread was joined at the closing brace, so a byte that arrives shows the socket
  // wasn't shut down.
  ASSERT_EQ(::write(peer.get(), "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(ours.get(), &byte, 1), 1);
}

}  // namespace
