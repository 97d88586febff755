/*
 * Checks percent_encode on a table with the slash kept and encoded, then on raw bytes that aren't
 * text.
 */
#include "karvo-protocol/util/percent_encode.h"

#include <gtest/gtest.h>

namespace {

using karvo_protocol::util::percent_encode;

TEST(PercentEncode, EncodesEveryByteButUnreserved) {
  const struct {
    const char* text;
    bool keep_slash;
    const char* expected;
  } cases[] = {
      {"a-b_c.d~e/f", true, "a-b_c.d~e/f"},           {"a-b_c.d~e/f", false, "a-b_c.d~e%2Ff"},
      {"a b/\u00e9", false, "a%20b%2F%C3%A9"},        {"AZaz09", false, "AZaz09"},
      {"%+?&=#:@", true, "%25%2B%3F%26%3D%23%3A%40"}, {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text, c.keep_slash), c.expected);
  }
}

TEST(PercentEncode, EncodesControlAndHighBytes) {
  // The length 3 is given because the first byte is NUL, at which the string would otherwise end.
  EXPECT_EQ(percent_encode(std::string("\x00\x7f\xff", 3), true), "%00%7F%FF");
}

}  // namespace
