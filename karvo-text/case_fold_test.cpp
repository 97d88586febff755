/*
 * Checks folding at three levels: whole texts, comparison of two texts, and single scalars at the
 * borders of runs in the table. The text cases mix scripts and UTF-8 lengths, since a folded
 * character is encoded anew while an unchanged one, or an invalid byte, is copied from the input.
 */
#include "karvo-text/case_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_text {
namespace {

TEST(CaseFold, FoldsEveryScriptOneCharacterToOne) {
  // In the invalid-bytes case the literal is split after \xff because the hex escape would
  // otherwise take the B as another digit.
  const struct {
    const char* name;
    std::string text;
    std::string folded;
  } cases[] = {
      {"ascii", "Sales Q1", "sales q1"},
      {"latin-1", "ÉTÉ Ångström", "été ångström"},
      {"latin extended pairs", "ĀĂĄ ŁŃ", "āăą łń"},
      {"greek, final sigma", "ΣΟΦΙΑ ς", "σοφια σ"},
      {"cyrillic", "ОТЧЁТ", "отчёт"},
      {"armenian", "ԱԲԳ", "աբգ"},
      {"georgian mtavruli", "ᲐᲑᲒ", "აბგ"},
      {"cherokee folds to upper case", "ꭰꭱ", "ᎠᎡ"},
      {"fullwidth", "ＡＢＣ", "ａｂｃ"},
      {"deseret, four bytes", "𐐀𐐁", "𐐨𐐩"},
      {"adlam", "𞤀𞤁", "𞤢𞤣"},
      {"kelvin and long s", "\u212A\u017F", "ks"},
      {"capital sharp s folds simply", "\u1E9E", "\u00DF"},
      {"sharp s has no simple fold", "ß", "ß"},
      {"turkish dotted capital i has none", "\u0130", "\u0130"},
      {"no case", "日本語 123 _-", "日本語 123 _-"},
      {"invalid bytes kept", "A\xff" "B\xe2\x82", "a\xff" "b\xe2\x82"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(case_fold(c.text), c.folded);
  }
}

TEST(EqualIgnoringCase, ComparesFoldedTexts) {
  EXPECT_TRUE(equal_ignoring_case("Données", "DONNÉES"));
  // Capital sharp s, U+1E9E, folds to ß, so both sides become "straße".
  EXPECT_TRUE(equal_ignoring_case("Straße", "STRAẞE"));
  // Σ, σ and the final ς all fold to σ.
  EXPECT_TRUE(equal_ignoring_case("Σίσυφος", "ΣΊΣΥΦΟΣ"));
  EXPECT_FALSE(equal_ignoring_case("Straße", "STRASSE"));  // full folding only
  EXPECT_FALSE(equal_ignoring_case("a", "a "));
}

TEST(CaseFold, OneScalarAtTheEdgesOfRuns) {
  // @ and [ are the neighbours of A and Z in ASCII, so they show that folding takes in nothing
  // beyond those letters.
  EXPECT_EQ(case_fold(U'@'), U'@');
  EXPECT_EQ(case_fold(U'A'), U'a');
  EXPECT_EQ(case_fold(U'Z'), U'z');
  EXPECT_EQ(case_fold(U'['), U'[');
  EXPECT_EQ(case_fold(U'\u0100'), U'\u0101');
  EXPECT_EQ(case_fold(U'\u0101'), U'\u0101');  // lower half of an alternating run
  EXPECT_EQ(case_fold(U'\U0010FFFF'), U'\U0010FFFF');
}

}  // namespace
}  // namespace karvo_text
