/*
 * Drives several transfers through one Multi against a local mock server. Each transfer is started
 * with a handle, a request and a numeric tag; poll() then hands back Finished entries that carry
 * the tag, until running() falls to zero. Cancelling and waking an idle wait are covered too.
 */
#include "karvo-http/multi.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "mock_server.h"

namespace karvo_http {
namespace {

TEST(Multi, RunsSeveralRequestsAndReportsEachOnce) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  karvo::test::MockServer server(folder->path());
  ASSERT_TRUE(server.started());
  auto multi = Multi::create();
  ASSERT_TRUE(multi);

  // Handles and requests stay in place until their transfer ends.
  std::vector<Handle> handles;
  std::vector<Request> requests(3);
  for (int i = 0; i < 3; ++i) {
    auto handle = Handle::create({});
    ASSERT_TRUE(handle);
    // All handles are added before the first start(), because a growing vector moves its elements
    // and a handle must not move during its transfer.
    handles.push_back(std::move(*handle));
  }
  requests[0].url = server.base() + "/status/404";
  requests[1].method = "PUT";
  requests[1].url = server.base() + "/echo";
  requests[1].body = std::string(300000, 'b');
  // Nothing is expected to listen on this port, so the transfer ends without any reply.
  requests[2].url = "http://127.0.0.1:1/refused";
  // Tags are 10, 11 and 12, different from the indexes, so a mix-up of the two would show.
  for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(multi->start(handles[i], requests[i], i + 10));
  EXPECT_EQ(multi->running(), 3u);

  std::map<std::uint64_t, std::string> outcomes;
  while (multi->running() > 0) {
    for (Finished& finished : multi->poll(std::chrono::milliseconds(200))) {
      ASSERT_FALSE(outcomes.contains(finished.tag));
      if (!finished.reply) {
        outcomes[finished.tag] = "error";
        continue;
      }
      std::string shown = std::to_string(finished.reply->status);
      // Only the echo reply is parsed as JSON. Three characters of its 300000 are enough to
      // recognise the body, giving "200 bbb".
      if (finished.tag == 11) shown += " " + nlohmann::json::parse(finished.reply->body)["body"].get<std::string>().substr(0, 3);
      outcomes[finished.tag] = shown;
    }
  }
  EXPECT_EQ(outcomes, (std::map<std::uint64_t, std::string>{{10, "404"}, {11, "200 bbb"}, {12, "error"}}));

  // The handles serve again after their transfers ended.
  requests[0].url = server.base() + "/status/200";
  // Cancelled before any poll, so the transfer must leave neither a running count nor a Finished
  // entry for tag 20.
  ASSERT_TRUE(multi->start(handles[0], requests[0], 20));
  multi->cancel_all();
  EXPECT_EQ(multi->running(), 0u);
  EXPECT_TRUE(multi->poll(std::chrono::milliseconds(0)).empty());
}

TEST(Multi, WakeupEndsAWaitWithNothingInFlight) {
  auto multi = Multi::create();
  ASSERT_TRUE(multi);
  multi->wakeup();
  // Returns at once instead of after the hour; a hang here is the failure.
  EXPECT_TRUE(multi->poll(std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace karvo_http
