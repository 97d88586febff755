/*
 * Checks upload_session alone, on replies built by hand and without a network. The table covers an
 * https base with accepted and refused session addresses; the second test covers a plain http
 * base, where http is no downgrade.
 */
#include "plugins/object_store/gcs_upload.h"

#include <gtest/gtest.h>

namespace karvo_plugin_object_store {
namespace {

TEST(UploadSession, SendsTheTokenOnlyToTheBaseOriginAndNeverDowngrades) {
  const std::string base = "https://storage.example.com";
  const struct {
    const char* name;
    // nullopt leaves the header out and "" sends an empty one; both must end in the same error.
    std::optional<std::string> location;
    std::string expected_error;
    bool send_token;
  } cases[] = {
      {"same origin", "https://storage.example.com/upload/s?upload_id=1", "", true},
      {"same origin, explicit port and case", "HTTPS://Storage.Example.com:443/s?upload_id=1", "", true},
      {"another host", "https://uploads.example.net/s?upload_id=1", "", false},
      {"another port", "https://storage.example.com:8443/s?upload_id=1", "", false},
      {"plain http under https", "http://storage.example.com/s?upload_id=1",
       "the server's upload session address leaves https for plain http", false},
      {"another scheme", "ftp://storage.example.com/s", "the server's upload session address isn't an http or https address",
       false},
      {"relative", "/upload/s?upload_id=1", "the server's upload session address isn't an http or https address", false},
      {"no Location", std::nullopt, "the server didn't start an upload session", false},
      {"empty Location", "", "the server didn't start an upload session", false},
      {"control character", "https://storage.example.com/s\x01", "the server didn't start an upload session", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    karvo_http::Reply reply;
    reply.status = 200;
    // The lower-case name differs from the "Location" that upload_session asks for, so these cases
    // also need a header lookup that ignores case.
    if (c.location) reply.headers.emplace_back("location", *c.location);
    auto session = upload_session(reply, base);
    // An empty expected_error marks a row that must succeed; send_token isn't looked at in the
    // others.
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error(), c.expected_error);
      continue;
    }
    ASSERT_TRUE(session) << session.error();
    // The address must come back exactly as received, capitals and ":443" included, although the
    // origins are compared in a form where those don't matter.
    EXPECT_EQ(session->address, *c.location);
    EXPECT_EQ(session->send_token, c.send_token);
  }
}

TEST(UploadSession, AllowsPlainHttpUnderAPlainHttpBase) {
  karvo_http::Reply reply;
  reply.headers.emplace_back("Location", "http://127.0.0.1:4443/s?upload_id=1");
  // Scheme, host and port all match the base here, so the token is allowed too.
  auto session = upload_session(reply, "http://127.0.0.1:4443");
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(session->send_token);
}

}  // namespace
}  // namespace karvo_plugin_object_store
