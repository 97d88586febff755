/*
 * Checks that first_chars cuts by characters, keeps white space and replaces an invalid byte
 * without miscounting it.
 */
#include "karvo-text/first_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_text {
namespace {

TEST(FirstChars, CountsCharactersNotBytes) {
  // U+2603 takes three bytes, so 300 of the 400 characters are the first 900 bytes; a cut by bytes
  // would keep 100.
  const std::string snowmen = [] {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "\xE2\x98\x83";
    return text;
  }();
  const struct {
    const char* name;
    std::string text;
    std::size_t max_chars;
    std::string expected;
  } cases[] = {
      {"short text kept", "a  b\n", 300, "a  b\n"},
      {"ascii cut", std::string(1000, 'x'), 300, std::string(300, 'x')},
      {"three-byte characters cut whole", snowmen, 300, snowmen.substr(0, 900)},
      {"invalid byte counts as one", "\xFF" "abc", 2, "\xEF\xBF\xBD" "a"},
      {"nothing", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_chars(c.text, c.max_chars), c.expected);
  }
}

}  // namespace
}  // namespace karvo_text
