/*
 * Feeds JSON texts to parse_columns and compares both halves of the result, the column map and the
 * full list of messages. Each test checks the two together, because a refused option must show up
 * as a message and also stay unset in the map. The messages quoted here include the fragments from
 * the format, formula and total checks, so a change of wording there fails these tests as well.
 */
#include "karvo-protocol/options/parse_columns.h"

#include <gtest/gtest.h>

namespace {

using karvo_protocol::msg::ColumnOptions;
using karvo_protocol::msg::ColumnOptionsMap;
using karvo_protocol::msg::Json;
using karvo_protocol::options::parse_columns;
using Messages = std::vector<std::string>;

// An array, null, a string and a number each give one message and no columns; null isn't treated
// as an absent option.
TEST(ParseColumns, RefusesAValueThatIsNoMap) {
  for (const char* text : {"[]", "null", "\"a\"", "3"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_columns(Json::parse(text));
    EXPECT_TRUE(parsed.columns.empty());
    EXPECT_EQ(parsed.errors, (Messages{"`columns` must be a map from column name to options "
                                       "like `{format: \"#,##0.00\"}`"}));
  }
}

// The input order c, b, a, d differs from the alphabetical one on purpose. The messages come out
// as b, a, d, so the JSON walk must keep the order of the text, while the map sorts by name.
TEST(ParseColumns, KeepsColumnsAndCollectsErrorsInInputOrder) {
  const auto parsed = parse_columns(
      Json::parse(R"({"c": {}, "b": {"colour": "red"}, "a": {"format": 5}, "d": "#,##0"})"));
  // `d` is missing because its value isn't an object; `a` and `b` stay with nothing set, although
  // their only option was refused.
  EXPECT_EQ(parsed.columns, (ColumnOptionsMap{{"a", {}}, {"b", {}}, {"c", {}}}));
  EXPECT_EQ(parsed.errors,
            (Messages{"column `b`: unknown key `colour`; expected `format`, `formula`, `total`",
                      "column `a`: `format` must be a string",
                      "column `d` must be a map of options like `{format: \"#,##0.00\"}`"}));
}

TEST(ParseColumns, AcceptsValidOptions) {
  const auto parsed = parse_columns(Json::parse(R"json({
      "amount": {"format": "#,##0.00", "total": "sum"},
      "net": {"formula": "={amount}-{tax}", "total": "=SUM({net:*})"},
      "Zeta": {"format": "yyyy-mm-dd"}})json"));
  EXPECT_TRUE(parsed.errors.empty());
  // The braces fill the options by position: format, formula, total.
  EXPECT_EQ(parsed.columns,
            (ColumnOptionsMap{{"Zeta", {"yyyy-mm-dd", std::nullopt, std::nullopt}},
                              {"amount", {"#,##0.00", std::nullopt, "sum"}},
                              {"net", {std::nullopt, "={amount}-{tax}", "=SUM({net:*})"}}}));
  EXPECT_EQ(parsed.columns.begin()->first, "Zeta");  // byte order: upper case first
}

// One column mixes a valid format with three refused members. A refusal must neither stop the
// members after it nor undo the format read before it.
TEST(ParseColumns, KeepsTheValidOptionsOfAColumnWithErrors) {
  const auto parsed = parse_columns(Json::parse(R"({"amount": {
      "format": "0.00", "formula": "={amount:*}", "total": "Sum", "FORMAT": "0"}})"));
  EXPECT_EQ(parsed.columns, (ColumnOptionsMap{{"amount", {"0.00", std::nullopt, std::nullopt}}}));
  // `Sum` fails because the names of totals are case-sensitive, and `FORMAT` is an unknown key
  // that must not overwrite the `format` already stored.
  EXPECT_EQ(parsed.errors,
            (Messages{"column `amount`: formula `={amount:*}` uses `{amount:*}`, a whole column, "
                      "which only a `total` can use; a row formula refers to cells on its own "
                      "row, like `{amount}`",
                      "column `amount`: total `Sum` must be one of `sum`, `average`, `count`, "
                      "`min`, `max` or a formula starting with `=`",
                      "column `amount`: unknown key `FORMAT`; expected `format`, `formula`, "
                      "`total`"}));
}

// Every row has one column with one bad option, so exactly one message is due. A null option is
// refused like any other value that isn't a string, not taken as unset.
TEST(ParseColumns, NamesTheRejectedValue) {
  const struct {
    const char* columns;
    const char* error;
  } cases[] = {
      {R"({"a": {"format": "0.00 USD"}})",
       "column `a`: format `0.00 USD` has `U`, which isn't part of an Excel number format; put "
       "literal text in double quotes"},
      {R"({"a": {"format": "  "}})", "column `a`: format `  ` is empty"},
      {R"({"a": {"formula": "a+1"}})", "column `a`: formula `a+1` must start with `=`"},
      {R"({"a": {"formula": null}})", "column `a`: `formula` must be a string"},
      {R"({"a": {"total": ["sum"]}})", "column `a`: `total` must be a string"},
      {R"({"a": {"total": "={a}"}})",
       "column `a`: total `={a}` uses `{a}`, a cell on the same row, which a totals row doesn't "
       "have; use `{a:*}` for the whole column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const auto parsed = parse_columns(Json::parse(c.columns));
    // The column itself must survive in each case, with all its options unset.
    EXPECT_EQ(parsed.columns, (ColumnOptionsMap{{"a", {}}}));
    EXPECT_EQ(parsed.errors, (Messages{c.error}));
  }
}

}  // namespace
