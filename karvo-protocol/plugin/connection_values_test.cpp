/*
 * Reads different keys from one shared, constant connection to check which JSON values each reader
 * accepts. The same values are tried with several readers, since an empty string or a number can
 * mean different things to each.
 */
#include "karvo-protocol/plugin/connection_values.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_bool;
using karvo_protocol::plugin::conn_required;
using karvo_protocol::plugin::conn_str;

// Most keys are named after their value; `true` and `True` are separate keys, because JSON keys
// are case-sensitive.
const Json kConnection = Json::parse(R"({
    "host": "db.example", "empty": "", "port": 22, "none": null, "list": ["a"],
    "t": true, "f": false, "one": "1", "yes": "yes", "true": "true",
    "zero": "0", "no": "no", "True": "True", "YES": "YES", "n": 1})");

TEST(ConnStr, GivesOnlyNonEmptyStrings) {
  EXPECT_EQ(conn_str(kConnection, "host"), "db.example");
  for (const char* key : {"empty", "port", "none", "list", "t", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(conn_str(kConnection, key), std::nullopt);
  }
  // A connection that is an array must read as one without keys, not throw.
  EXPECT_EQ(conn_str(Json::array(), "host"), std::nullopt);
}

// The optional keeps false apart from nothing. The string `1` is true, but the number 1 gives
// nothing.
TEST(ConnBool, ReadsFlagsAndFlagTexts) {
  const struct {
    const char* key;
    std::optional<bool> expected;
  } cases[] = {
      {"t", true},
      {"one", true},
      {"yes", true},
      {"true", true},
      {"f", false},
      {"zero", false},
      {"no", false},
      {"True", false},
      {"YES", false},
      {"empty", false},
      {"missing", std::nullopt},
      {"none", std::nullopt},
      {"n", std::nullopt},
      {"list", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(conn_bool(kConnection, c.key), c.expected);
  }
}

TEST(ConnRequired, NamesTheMissingField) {
  const auto host = conn_required(kConnection, "host");
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, "db.example");
  // An empty text, an absent key, a number and null must all produce the same message.
  for (const char* key : {"empty", "missing", "port", "none"}) {
    SCOPED_TRACE(key);
    const auto value = conn_required(kConnection, key);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), std::string("the profile output needs a `") + key + "` field");
  }
}

}  // namespace
