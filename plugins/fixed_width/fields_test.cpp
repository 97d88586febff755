/*
 * Tests the number and text fields on column entries written as in a profile, so pictures and
 * options pass through the real column resolver before a field is appended. Each table row gives
 * an entry, a value and the exact record or error text expected. Since widths are part of the
 * result, trailing spaces in the expected texts matter.
 */
#include "plugins/fixed_width/fields.h"

#include <gtest/gtest.h>

namespace karvo_plugin_fixed_width {
namespace {

// Resolves a single entry and returns its layout, with the width handed back through the reference
// because the append functions take it separately. It uses EXPECT, as the ASSERT macros of
// GoogleTest only work in functions that return void.
Layout layout_of(const char* entry, const karvo_arrow::DataType& type, std::uint64_t& width) {
  auto resolved = columns(Json::array({Json::parse(entry)}));
  EXPECT_TRUE(resolved) << resolved.error();
  width = resolved->front().width;
  return *resolved->front().layout(type);
}

// Covers rounding, signs, padding and exponents. For S9(3)V99 and -1.5 the digits become 150, the
// final 0 turns into } for a negative number, and zeros fill the five places: 0015}. The 99.95 row
// checks a carry through all digits, and -0.001 checks that a value rounded to zero loses its
// minus.
TEST(NumberField, FormatsByLayout) {
  const struct {
    const char* entry;
    const char* value;
    std::string expected;
  } cases[] = {
      {R"j({"name": "n", "picture": "9(5)V99"})j", "12.3", "0001230"},
      {R"j({"name": "n", "picture": "9(5)V99"})j", "12.345", "0001235"},
      {R"j({"name": "n", "picture": "S9(3)V99"})j", "-1.5", "0015}"},
      {R"j({"name": "n", "picture": "S9(3)V99"})j", "1.5", "0015{"},
      {R"j({"name": "n", "picture": "S9(3)V99"})j", "12.34", "0123D"},
      {R"j({"name": "n", "picture": "9(3).99"})j", "1.5", "001.50"},
      {R"j({"name": "n", "width": 8, "decimals": 2, "sign": "trailing"})j", "12.3", "12.30+  "},
      {R"j({"name": "n", "width": 8, "decimals": 2, "sign": "trailing", "align": "right"})j", "12.3", "  12.30+"},
      {R"j({"name": "n", "width": 5, "decimals": 2, "decimal_point": ","})j", "0.5", "0,50 "},
      {R"j({"name": "n", "width": 6, "sign": "always", "align": "right", "pad": "0"})j", "42", "+00042"},
      {R"j({"name": "n", "width": 6, "type": "number", "align": "right", "pad": "0"})j", "-42", "-00042"},
      {R"j({"name": "n", "width": 6, "decimals": 2})j", " 7 ", "7.00  "},
      {R"j({"name": "n", "width": 6, "decimals": 2})j", "-0.001", "0.00  "},
      {R"j({"name": "n", "width": 6, "decimals": 2})j", "-0.125", "-0.13 "},
      {R"j({"name": "n", "width": 6, "decimals": 2})j", "0.1249", "0.12  "},
      {R"j({"name": "n", "width": 6, "decimals": 1})j", "99.95", "100.0 "},
      {R"j({"name": "n", "width": 6, "type": "number"})j", "3.10", "3.10  "},
      {R"j({"name": "n", "width": 6, "type": "number"})j", "1.5e3", "1500  "},
      {R"j({"name": "n", "width": 6, "type": "number"})j", "2E-3", "0.002 "},
  };
  for (const auto& c : cases) {
    // Names the entry and value in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(std::string(c.entry) + " " + c.value);
    std::uint64_t width = 0;
    const Layout layout = layout_of(c.entry, karvo_arrow::DataType::utf8(), width);
    // Starts with a character already in the record, to show that the field is appended and
    // doesn't overwrite what came before.
    std::string record = "|";
    auto appended = append_number_field(record, c.value, layout, width, {1, "n"});
    ASSERT_TRUE(appended) << appended.error();
    EXPECT_EQ(record, "|" + c.expected);
  }
}

// The error texts are compared in full because users read them as they are. 100000 in 9(5)V99
// becomes 10000000 with its two decimals, eight characters for a width of seven. "1,5" fails
// because input is read with a point only, whatever `decimal_point` the column writes.
TEST(NumberField, RefusesWhatItCantWrite) {
  const struct {
    const char* entry;
    const char* value;
    std::string error;
  } cases[] = {
      {R"j({"name": "n", "picture": "9(5)V99"})j", "-1",
       "row 3, column `n`: `-1` is negative, but the column is unsigned (give it a `sign`, or an S picture)"},
      {R"j({"name": "n", "picture": "9(5)V99"})j", "100000",
       "row 3, column `n`: `100000` needs 8 characters, wider than its width of 7; numbers are never cut"},
      {R"j({"name": "n", "width": 5, "type": "number"})j", "1,5", "row 3, column `n`: `1,5` isn't a number"},
      {R"j({"name": "n", "width": 5, "type": "number"})j", "NaN", "row 3, column `n`: `NaN` isn't a number"},
      {R"j({"name": "n", "width": 5, "type": "number"})j", "1.2.3", "row 3, column `n`: `1.2.3` isn't a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::uint64_t width = 0;
    const Layout layout = layout_of(c.entry, karvo_arrow::DataType::utf8(), width);
    std::string record;
    auto appended = append_number_field(record, c.value, layout, width, {3, "n"});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), c.error);
  }
}

// The accented row tells characters from bytes: its value has four characters in six UTF-8 bytes,
// and a width of 3 must keep five bytes. The line break row expects one space for "\r\n", so nine
// characters and two pads fill the width of 11.
TEST(TextField, PadsCutsAndReplacesLineBreaks) {
  const struct {
    const char* entry;
    const char* value;
    LineBreaks mode;
    std::string expected;
  } cases[] = {
      {R"j({"name": "t", "width": 5})j", "abc", LineBreaks::Error, "abc  "},
      {R"j({"name": "t", "width": 5, "align": "right", "pad": "*"})j", "abc", LineBreaks::Error, "**abc"},
      {R"j({"name": "t", "width": 4, "truncate": true})j", "abcdef", LineBreaks::Error, "abcd"},
      {R"j({"name": "t", "width": 3, "truncate": true})j", "\u00E9t\u00E9s", LineBreaks::Error, "\u00E9t\u00E9"},
      {R"j({"name": "t", "width": 6, "align": "right", "pad": "0"})j", "-42", LineBreaks::Error, "-00042"},
      {R"j({"name": "t", "width": 11})j", "two\r\nwords", LineBreaks::Replace, "two words  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::uint64_t width = 0;
    // Resolved here rather than by layout_of, because the test also needs the column's `truncate`.
    auto resolved = columns(Json::array({Json::parse(c.entry)}));
    ASSERT_TRUE(resolved);
    const Column& column = resolved->front();
    const Layout layout = *column.layout(karvo_arrow::DataType::utf8());
    std::string record;
    width = column.width;
    auto appended = append_text_field(record, c.value, layout, width, column.truncate, c.mode, {1, "t"});
    ASSERT_TRUE(appended) << appended.error();
    EXPECT_EQ(record, c.expected);
  }
  // Built by hand, as both calls below must fail before any padding is written.
  Layout plain;
  plain.pad = " ";
  std::string record;
  auto too_long = append_text_field(record, "abcdef", plain, 4, false, LineBreaks::Error, {2, "t"});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "row 2, column `t`: `abcdef` is 6 characters, wider than its width of 4 (set `truncate: true` to cut it)");
  // Three characters fit the width of 4, so the line break alone causes this error.
  auto broken = append_text_field(record, "a\nb", plain, 4, false, LineBreaks::Error, {2, "t"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "row 2, column `t`: the value contains a line break, which would split the record (set `line_breaks: "
            "replace` to write a space instead)");
}

}  // namespace
}  // namespace karvo_plugin_fixed_width
