/*
 * Runs tables of cases through lookup_encoding alone, then through lookup_encoding,
 * TextEncoder::make and encode in turn. The encoder tests dereference the lookup's result without
 * a check, so a label added to their tables has to be one the lookup accepts. Their output string
 * starts non-empty, which shows what encode does to text already there.
 */
#include "karvo-textout/encoding.h"

#include <gtest/gtest.h>

namespace karvo_textout {
namespace {

// "ascii" and "iso-8859-1" both resolve to windows-1252, so the expected name can differ from the
// label. A hyphen counts: "Latin1" is known, "latin-1" isn't.
TEST(LookupEncoding, FollowsTheStandardLabels) {
  const struct {
    const char* label;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"utf-8", "UTF-8"},          {"UTF8", "UTF-8"},
      {" \tLatin1\n", "windows-1252"}, {"iso-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},   {"shift_jis", "Shift_JIS"},
      {"koi8-u", "KOI8-U"},        {"gb2312", "GBK"},
      {"utf-16", nullptr},         {"utf-16be", nullptr},
      {"replacement", nullptr},    {"iso-2022-kr", nullptr},
      {"latin-1", nullptr},        {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto found = lookup_encoding(c.label);
    if (c.name == nullptr) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, c.name);
  }
}

// Expected bytes come from python3's codecs, except where the standard maps
// bytes those tables leave out (U+0081 and U+008D in windows-1252).
TEST(TextEncoder, EncodesLikeAnIndependentTable) {
  const struct {
    const char* label;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"windows-1252", "a\u20AC\u0152\u017E\u00FF", "a\x80\x8c\x9e\xff"},
      {"windows-1252", "\u0081\u008D", "\x81\x8d"},
      {"windows-1251", "\u0416\u0438\u0442\u044C", "\xc6\xe8\xf2\xfc"},
      {"iso-8859-2", "\u0141\u00F3d\u017A", "\xa3\xf3\x64\xbc"},
      {"koi8-r", "\u041C\u0438\u0440", "\xed\xc9\xd2"},
      {"shift_jis", "\u65E5\u672C\u8A9E", "\x93\xfa\x96\x7b\x8c\xea"},
      {"gb18030", "\u4E2D\u6587", "\xd6\xd0\xce\xc4"},
      {"euc-kr", "\uD55C\uAD6D", "\xc7\xd1\xb1\xb9"},
      {"x-user-defined", "a\uF780\uF7FF", "a\x80\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto encoder = TextEncoder::make(*lookup_encoding(c.label));
    ASSERT_TRUE(encoder) << encoder.error();
    std::string out = "kept";
    ASSERT_TRUE(encoder->encode(c.text, out));
    EXPECT_EQ(out, "kept" + c.bytes);
  }
}

// The texts start with characters that can be encoded, so an encoder appending as it went would
// leave "keptabc " behind. The second text is malformed UTF-8, as the byte 0xFF doesn't occur in
// it, and is refused like an unmapped character.
TEST(TextEncoder, RefusesUnrepresentableTextWholly) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"windows-1252", "abc \u0416"},
      {"windows-1252", "bad \xff byte"},
      {"shift_jis", "x \U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto encoder = TextEncoder::make(*lookup_encoding(c.label));
    ASSERT_TRUE(encoder);
    std::string out = "kept";
    EXPECT_FALSE(encoder->encode(c.text, out));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace karvo_textout
