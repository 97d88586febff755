/*
 * Runs origin_of over a table of addresses and compares whole optionals, so a wrong field, a
 * missing origin and an unexpected one all fail.
 */
#include "karvo-http/url.h"

#include <gtest/gtest.h>

namespace karvo_http {
namespace {

TEST(OriginOf, FillsInThePortAndLowersCase) {
  const struct {
    const char* url;
    std::optional<Origin> expected;
  } cases[] = {
      {"https://storage.example.com/upload?id=1", Origin{"https", "storage.example.com", 443}},
      {"HTTP://Storage.Example.COM:80/x", Origin{"http", "storage.example.com", 80}},
      {"http://127.0.0.1:8123", Origin{"http", "127.0.0.1", 8123}},
      {"http://[::1]:9000/a", Origin{"http", "[::1]", 9000}},
      {"https://user:pw@host.example:8443/a", Origin{"https", "host.example", 8443}},
      {"/upload/session", std::nullopt},
      {"ftp://host.example/file", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  // User info, path and query leave no trace in the expected origins, while an IPv6 host keeps its
  // brackets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_of(c.url), c.expected);
  }
}

}  // namespace
}  // namespace karvo_http
