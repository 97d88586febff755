/*
 * Checks the layout rules without writing a file, in the order a column passes through them:
 * parsing a picture clause, checking a `columns` entry, then resolving entries and fitting them to
 * an Arrow type. Most cases sit in tables, with the input as the trace so that a failure names its
 * row. Error texts are compared whole, so rewording a message means changing it here too.
 */
#include "plugins/fixed_width/layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace karvo_plugin_fixed_width {
namespace {

// Widths count output characters. 9(7)V99 is 7+2 = 9, because V marks the decimal point without
// printing it, while 9(5).99 is 5+1+2 = 8, because the point is printed. The S in S9(5)V99 adds
// nothing, as the sign shares a digit's position. Lower case, outer spaces and a plus before the
// count are accepted, and 65535 is the largest width that passes.
TEST(PictureClause, ParsesAndCountsWithoutExpanding) {
  const struct {
    const char* clause;
    std::uint64_t width;
    Kind kind;
    std::uint64_t decimals;
    DecimalPoint point;
    SignMode sign;
  } cases[] = {
      {"X(20)", 20, Kind::Text, 0, DecimalPoint::Implied, SignMode::None},
      {" x(3) ", 3, Kind::Text, 0, DecimalPoint::Implied, SignMode::None},
      {"9(7)V99", 9, Kind::Number, 2, DecimalPoint::Implied, SignMode::None},
      {"S9(5)V99", 7, Kind::Number, 2, DecimalPoint::Implied, SignMode::Overpunch},
      {"9(5).99", 8, Kind::Number, 2, DecimalPoint::Point, SignMode::None},
      {"9(+4)", 4, Kind::Number, 0, DecimalPoint::Implied, SignMode::None},
      {"X(65535)", 65535, Kind::Text, 0, DecimalPoint::Implied, SignMode::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clause);
    auto parsed = picture(c.clause);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->width, c.width);
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->decimals, c.decimals);
    EXPECT_EQ(parsed->decimal_point, c.point);
    EXPECT_EQ(parsed->sign, c.sign);
  }
}

TEST(PictureClause, RefusesMalformedClauses) {
  // The reasons differ although the message is the same: counts that are zero, empty or not a
  // number, two decimal markers, a sign on text, X mixed with 9, no symbols at all, a count too
  // large for 64 bits, and a marker without digits.
  for (const char* clause : {"X(0)", "X()", "X(a)", "9V9V9", "SX(4)", "9X", "", "9(99999999999999999999)", "V"}) {
    SCOPED_TRACE(clause);
    auto parsed = picture(clause);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              fmt::format("`picture` `{}` isn't a PIC clause like X(20), 9(7)V99 or S9(5)V99", clause));
  }
}

// A count this size must be refused by arithmetic, not by running out of memory.
TEST(PictureClause, CapsHugeWidths) {
  // Each clause is well formed, so the width message must appear instead of the malformed one. The
  // first count is too large by itself, the second clause passes the limit by one character, and
  // in the third two acceptable counts add up to 80000.
  for (const char* clause : {"X(99999999999)", "X(65535)X", "9(40000)9(40000)"}) {
    SCOPED_TRACE(clause);
    auto parsed = picture(clause);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), fmt::format("`picture` `{}` is wider than the limit of 65535 characters", clause));
  }
}

// Entries are checked as number 2, and that position shows only in messages for entries that
// aren't a map or have no name; the rest use the name. The order of errors matters beyond looks,
// since `columns()` passes on just the first. Entries with an empty error list guard against
// refusing valid combinations, such as an implied point with `decimals`. A count written as 2.0 is
// refused because JSON reads it as a float.
TEST(ColumnErrors, ReportsEveryProblemInOrder) {
  const struct {
    const char* entry;
    std::vector<std::string> errors;
  } cases[] = {
      {R"j("amount")j", {"column 2 must be a map with `name` and `width`"}},
      {R"j({"width": 3, "colour": 1})j", {"column 2 has no `name`", "column 2 has unknown key `colour`"}},
      {R"j({"name": "a", "picture": "9(5)V99", "width": 7})j",
       {"column `a` has both `picture` and `width`; the picture sets it"}},
      {R"j({"name": "a", "picture": "9(5)V99"})j", {}},
      {R"j({"name": "a", "width": 0})j", {"column `a` needs a positive whole-number `width`, or a `picture`"}},
      {R"j({"name": "a", "width": 70000})j", {"column `a` `width` must be at most 65535 characters"}},
      {R"j({"name": "a", "width": 4, "type": "text", "sign": "always"})j",
       {"column `a` has `type: text` and a number option"}},
      {R"j({"name": "a", "picture": "X(5)", "type": "number"})j",
       {"column `a` has `type: number` and a text `picture` (X)"}},
      {R"j({"name": "a", "picture": "X(5)", "decimals": 2})j",
       {"column `a` has both `picture` and `decimals`; the picture sets it",
        "column `a` has a text `picture` (X) and a number option"}},
      {R"j({"name": "a", "width": 5, "decimals": 39})j", {"column `a` `decimals` must be a whole number from 0 to 38"}},
      {R"j({"name": "a", "width": 5, "decimals": 2.0})j", {"column `a` `decimals` must be a whole number from 0 to 38"}},
      {R"j({"name": "a", "width": 5, "decimal_point": "implied"})j",
       {"column `a` has `decimal_point: implied` without `decimals`: say how many digits are decimals"}},
      {R"j({"name": "a", "width": 5, "decimal_point": "implied", "decimals": 2})j", {}},
      {R"j({"name": "a", "width": 5, "pad": "ab", "null_fill": "", "align": "middle", "truncate": "yes",
           "header": 3, "sign": "left", "date_format": "%Q"})j",
       {"column `a` `align` must be `left` or `right`", "column `a` `pad` must be a single character",
        "column `a` `null_fill` must be a single character", "column `a` `truncate` must be true or false",
        "column `a` `header` must be text: the column's label in the header record",
        "column `a` `sign` must be `leading`, `always`, `trailing`, `overpunch` or `none`",
        "column `a` `date_format` must be a strftime pattern like \"%Y%m%d\""}},
      {R"j({"name": "a", "picture": "X(99999999999)"})j",
       {"column `a`: `picture` `X(99999999999)` is wider than the limit of 65535 characters"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Comparing whole vectors catches extra, missing and reordered errors alike.
    EXPECT_EQ(column_errors(2, Json::parse(c.entry)), c.errors);
  }
}

// The three entries cover the width rules: 9(5) with a leading sign grows to 6, S9(5) stays 5
// because overpunch shares a digit, and an explicit width of 8 stays 8 even with a trailing sign.
TEST(ColumnsList, ResolvesWidthsAndDefaults) {
  auto resolved = columns(Json::parse(R"j([{"name": "a", "picture": "9(5)", "sign": "leading"},
                                          {"name": "b", "picture": "S9(5)"},
                                          {"name": "c", "width": 8, "decimals": 2, "sign": "trailing"}])j"));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)[0].width, 6u);
  EXPECT_EQ((*resolved)[1].width, 5u);
  EXPECT_EQ((*resolved)[1].number.sign, SignMode::Overpunch);
  EXPECT_EQ((*resolved)[2].width, 8u);
  // One resolved column is fitted to two types: the number options suit Float64 and are refused
  // for Boolean. The accepted layout keeps space and left alignment, as zeros and right alignment
  // come from a 9 picture and not from being numeric.
  auto layout = (*resolved)[2].layout(karvo_arrow::DataType::float64());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->pad, " ");
  EXPECT_EQ(layout->align, Align::Left);
  auto refused = (*resolved)[2].layout(karvo_arrow::DataType::boolean());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "column `c` is Boolean, so it can't take number options (`decimals`, `decimal_point`, `sign`, a 9 "
            "`picture`)");
}

}  // namespace
}  // namespace karvo_plugin_fixed_width
