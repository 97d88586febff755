/*
 * Runs is_valid_utf8 and lossy_utf8 over the same table, so the two are held to one idea of
 * well-formed.
 */
#include "karvo-text/lossy_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_text {
namespace {

TEST(LossyUtf8, ReplacesEachIllFormedByte) {
  // The replaced cases hold one U+FFFD for each bad byte, not one for a whole sequence: the
  // encoded surrogate ED A0 80 gives three.
  const struct {
    const char* name;
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"ascii", "plain", true, "plain"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"stray byte", "a\xFF" "b", false, "a\uFFFD" "b"},
      {"overlong slash", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "x\xE2\x82", false, "x\uFFFD\uFFFD"},
      {"empty", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(lossy_utf8(c.text), c.lossy);
  }
}

}  // namespace
}  // namespace karvo_text
