#include "karvo-text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace unicode = karvo_text::unicode;

TEST(UnicodeTrim, RemovesWhiteSpaceOfAnyScript) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {" \t\r\n a b \v\f", "a b"},
      {"\u00a0\u2003x\u3000\u2029", "x"},
      {"\u0085x\u202f", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space isn't white space
      {"   ", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes are kept, never trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(unicode::trim(c.text), c.expected);
  }
}

TEST(UnicodeCountScalars, CountsCharactersNotBytes) {
  EXPECT_EQ(unicode::count_scalars("\u00e9"), 1u);
  EXPECT_EQ(unicode::count_scalars("\U0001F600a"), 2u);
  EXPECT_EQ(unicode::count_scalars(""), 0u);
  // A truncated sequence, an overlong slash and an encoded surrogate: one scalar per byte.
  EXPECT_EQ(unicode::count_scalars("\xe2\x82"), 2u);
  EXPECT_EQ(unicode::count_scalars("\xc0\xaf"), 2u);
  EXPECT_EQ(unicode::count_scalars("\xed\xa0\x80"), 3u);
}

}  // namespace
