/*
 * Runs conn_port over small JSON connections and checks the port or the refusal. The line between
 * the two outcomes is the point: a value of the wrong kind quietly gives the default, while a
 * number that is too large or a text that isn't a port fails.
 */
#include "karvo-protocol/plugin/connection_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_port;

TEST(ConnPort, ReadsNumbersAndDigitTexts) {
  const struct {
    const char* name;
    const char* connection;
    // An int, because the port type is unsigned and couldn't hold the -1.
    int expected;  // -1: refused
    // The huge row is 2^64, too big for an integer, so the parser stores it as a float and the
    // message shows it with an exponent.
    const char* error;
  } cases[] = {
      {"absent", R"({})", 22, ""},
      {"null", R"({"port": null})", 22, ""},
      {"flag", R"({"port": true})", 22, ""},
      {"list", R"({"port": [2222]})", 22, ""},
      {"map", R"({"port": {}})", 22, ""},
      {"number", R"({"port": 2222})", 2222, ""},
      {"zero", R"({"port": 0})", 0, ""},
      {"highest", R"({"port": 65535})", 65535, ""},
      {"negative", R"({"port": -1})", 22, ""},
      {"fraction", R"({"port": 22.5})", 22, ""},
      {"whole float", R"({"port": 2222.0})", 2222, ""},
      {"text", R"({"port": "2222"})", 2222, ""},
      {"plus", R"({"port": "+2222"})", 2222, ""},
      {"leading zeros", R"({"port": "00021"})", 21, ""},
      {"too large", R"({"port": 70000})", -1, "invalid `port` `70000`"},
      {"huge", R"({"port": 18446744073709551616})", -1, "invalid `port` `1.8446744073709552e+19`"},
      {"text too large", R"({"port": "65536"})", -1, "invalid `port` `65536`"},
      {"trailing space", R"({"port": "22 "})", -1, "invalid `port` `22 `"},
      {"letters", R"({"port": "abc"})", -1, "invalid `port` `abc`"},
      {"empty text", R"({"port": ""})", -1, "invalid `port` ``"},
      {"sign only", R"({"port": "+"})", -1, "invalid `port` `+`"},
      {"minus", R"({"port": "-1"})", -1, "invalid `port` `-1`"},
      {"long digits", R"({"port": "99999999999999999999999"})", -1,
       "invalid `port` `99999999999999999999999`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto port = conn_port(Json::parse(c.connection), "port", 22);
    // Refused rows end here; going on would read a port from a failed result.
    if (c.expected < 0) {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error(), c.error);
      continue;
    }
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(*port, c.expected);
  }
}

// Uses 21 where the table uses 22, so a default fixed inside conn_port would be noticed. The
// second line passes an array as the whole connection, which must act like one without the key.
TEST(ConnPort, DefaultIsTheCallers) {
  EXPECT_EQ(*conn_port(Json::parse(R"({"port": -5})"), "port", 21), 21);
  EXPECT_EQ(*conn_port(Json::array(), "port", 21), 21);
}

}  // namespace
