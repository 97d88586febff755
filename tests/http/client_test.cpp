/*
 * Runs real transfers against a mock server that each test starts on its own temporary folder.
 * Most tests build a Request with get(), pass it to run(), which makes a new Handle and calls
 * perform(), and then check the Reply or its error. The echo and headers pages answer with JSON
 * describing the request they received, so what was sent can be checked from the reply. The last
 * test calls perform() itself, to keep one Handle across several requests.
 */
#include "karvo-http/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "mock_server.h"

namespace karvo_http {
namespace {

class HttpClient : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use folder_ and server_
  // without checking them again.
  void SetUp() override {
    ASSERT_TRUE(folder_);
    server_ = std::make_unique<karvo::test::MockServer>(folder_->path());
    ASSERT_TRUE(server_->started());
  }

  // A new handle for each call means that no settings or request state carry over from an earlier
  // run. The check is EXPECT plus a return because gtest's ASSERT macros need a function that
  // returns void.
  karvo::Result<Reply, std::string> run(const Request& request, const Settings& settings = {}) {
    auto handle = Handle::create(settings);
    EXPECT_TRUE(handle);
    if (!handle) return karvo::unexpected(handle.error());
    return perform(*handle, request);
  }

  Request get(const std::string& path) const {
    Request request;
    request.url = server_->base() + path;
    return request;
  }

  static std::string header(const Reply& reply, const std::string& name) {
    const auto found = std::find_if(reply.headers.begin(), reply.headers.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == reply.headers.end() ? std::string("<none>") : found->second;
  }

  // Declared before server_, so it is destroyed after it: the server is gone before the folder it
  // was given disappears.
  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
  std::unique_ptr<karvo::test::MockServer> server_;
};

TEST_F(HttpClient, GetsStatusHeadersAndBody) {
  ASSERT_TRUE(karvo::write_file_atomically(folder_->path() / "a.txt", "hello"));
  auto reply = run(get("/files/a.txt"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hello");
  EXPECT_EQ(header(*reply, "Content-Length"), "5");

  // Without fail_on_error_status an error status is an ordinary reply.
  auto missing = run(get("/status/404"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "status page");

  // The same kind of error status becomes a failed result once the flag is set, and the caller
  // gets a message instead of a Reply.
  Request failing = get("/status/503");
  failing.fail_on_error_status = true;
  auto failed = run(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The requested URL returned error: 503");
}

TEST_F(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  auto stayed = run(get("/redirect-other"));
  ASSERT_TRUE(stayed) << stayed.error();
  EXPECT_EQ(stayed->status, 302);
  EXPECT_EQ(header(*stayed, "Location"), server_->other_base() + "/headers");

  Settings follow;
  follow.follow_redirects = true;
  follow.user_agent = "test-agent";
  auto moved = run(get("/redirect-other"), follow);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  // Only the final response's headers are kept.
  EXPECT_EQ(header(*moved, "Location"), "<none>");
  const auto seen = nlohmann::json::parse(moved->body);
  EXPECT_EQ(seen.value("Host", ""), server_->other_base().substr(std::strlen("http://")));
  EXPECT_EQ(seen.value("User-Agent", ""), "test-agent");
}

TEST_F(HttpClient, RefusesSchemesOtherThanHttpAndHttps) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    Request request;
    request.url = url;
    EXPECT_FALSE(run(request));
  }
}

TEST_F(HttpClient, SendsBodiesWholeOrStreamed) {
  Request post = get("/echo");
  post.method = "POST";
  post.body = "a=1";
  post.headers = {"X-Test: yes"};
  auto posted = run(post);
  ASSERT_TRUE(posted) << posted.error();
  auto echoed = nlohmann::json::parse(posted->body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["body"], "a=1");
  EXPECT_EQ(echoed["headers"].value("X-Test", ""), "yes");
  EXPECT_FALSE(echoed["headers"].contains("Content-Type"));  // no form type unless the caller says so

  for (const bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "sized" : "chunked");
    const std::string text = "streamed body";
    std::size_t sent = 0;
    Request put = get("/echo");
    put.method = "PUT";
    put.headers = {"Content-Type: text/plain"};
    put.read_body = [&](char* buffer, std::size_t size) {
      // Hands out at most four bytes a call, so the 13-byte text needs several reads: 4, 4, 4 and
      // 1 when the buffer has room. After that the count is 0, which marks the end of the body.
      const std::size_t count = std::min<std::size_t>({size, 4, text.size() - sent});
      std::memcpy(buffer, text.data() + sent, count);
      sent += count;
      return count;
    };
    // Only the sized pass announces a length; the other must find the end from the callback's 0.
    if (sized) put.body_bytes = text.size();
    auto reply = run(put);
    ASSERT_TRUE(reply) << reply.error();
    echoed = nlohmann::json::parse(reply->body);
    EXPECT_EQ(echoed["method"], "PUT");
    EXPECT_EQ(echoed["body"], text);
    EXPECT_EQ(echoed["headers"].value("Content-Type", ""), "text/plain");
  }
}

TEST_F(HttpClient, ReusesAHandleAndStreamsReplies) {
  auto handle = Handle::create({});
  ASSERT_TRUE(handle);
  Request post = get("/echo");
  post.method = "DELETE";
  post.body = "x";
  auto first = perform(*handle, post);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(nlohmann::json::parse(first->body)["method"], "DELETE");

  // A later GET on the same handle is a plain GET again.
  std::string streamed;
  // Would show a method or body left behind by the DELETE before it. With write_body set, the
  // bytes go to the callback and the reply's own body stays empty.
  Request then = get("/echo");
  then.write_body = [&](std::string_view bytes) {
    streamed.append(bytes);
    return true;
  };
  auto second = perform(*handle, then);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(nlohmann::json::parse(streamed)["method"], "GET");

  Request stopped = get("/echo");
  // Returning false from the callback abandons the transfer, which perform() reports as a failure.
  stopped.write_body = [](std::string_view) { return false; };
  EXPECT_FALSE(perform(*handle, stopped));
}

}  // namespace
}  // namespace karvo_http
