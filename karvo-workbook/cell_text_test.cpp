/*
 * Compares type_text's results as whole variants, so a case checks the kind as well as the value,
 * and escape_cell_text's output as exact strings.
 */
#include "karvo-workbook/cell_text.h"

#include <gtest/gtest.h>

namespace karvo_workbook {
namespace {

TEST(TypeText, FollowsTheTypingRules) {
  const struct {
    const char* text;
    Typed typed;
  } cases[] = {
      {"", std::monostate{}},
      {"true", true},
      {"FaLsE", false},
      {"#n/a", ErrorValue{"#N/A"}},
      {"#DIV/0!", ErrorValue{"#DIV/0!"}},
      {"#data!", ErrorValue{"#DATA!"}},
      {"42", 42.0},
      {"-1.5e3", -1500.0},
      {"+.5", 0.5},
      {"00123", 123.0},
      {"NaN", std::string("NaN")},
      {"inf", std::string("inf")},
      {"1e999", std::string("1e999")},
      {"0x10", std::string("0x10")},
      {" 42", std::string(" 42")},
      {"1e", std::string("1e")},
      {"abc", std::string("abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type_text(c.text), c.typed);
  }
}

TEST(EscapeCellText, EscapesControlsAndLookAlikes) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and b is one.
  EXPECT_EQ(escape_cell_text("a\x01" "b\tc\nd\re"), "a_x0001_b\tc\nd_x000D_e");
  // "_x12_" has two hex digits instead of four, so its underscore stays.
  EXPECT_EQ(escape_cell_text("_x0041_ and _x12_"), "_x005F_x0041_ and _x12_");
  EXPECT_EQ(escape_cell_text("caf\u00E9 \uFFFF"), "caf\u00E9 _xFFFF_");
}

}  // namespace
}  // namespace karvo_workbook
