/*
 * Checks the formula code against tables of inputs and exact expected texts, without writing a
 * workbook. It starts with column letters and number text, goes on to rendered references, running
 * totals and cached results, and ends with how the column options of a result set and of the
 * plugin are merged or refused. The `parsed` helper turns formula text into parts, so the
 * rendering and merging tests also depend on `parse_formula`. Error messages are compared word for
 * word, so rewording one breaks a test.
 */
#include "plugins/xlsx/formulas.h"

#include <gtest/gtest.h>

#include <cmath>

#include "karvo-protocol/options/formula.h"

namespace karvo_plugin_xlsx::formulas {
namespace {

namespace msg = karvo_protocol::msg;
using karvo_arrow::DataType;

// Uses EXPECT rather than ASSERT because ASSERT needs a function that returns void; a formula that
// doesn't parse fails the test and yields empty parts.
Parts parsed(std::string_view text) {
  auto parts = karvo_protocol::options::parse_formula(text);
  EXPECT_TRUE(parts) << parts.error();
  return parts ? *parts : Parts{};
}

TEST(ColLetters, CountsInBijectiveBase26) {
  // The cases sit on both sides of each change of length: 26 one-letter and 676 two-letter names
  // make 702, so 701 is the last of two letters and 702 the first of three.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [column, letters] : cases) EXPECT_EQ(col_letters(column), letters) << column;
}

TEST(NumberText, IsShortestPlainAndWholeWithoutFraction) {
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 1e21 is past the
  // unsigned range too, so whole numbers can't simply be cast to an integer. Negative zero has to
  // lose its sign.
  const std::pair<double, const char*> cases[] = {
      {45292, "45292"},
      {0.5, "0.5"},
      {-3.25, "-3.25"},
      {1e21, "1000000000000000000000"},
      {9223372036854775808.0, "9223372036854775808"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e-7, "0.00000015"},
      {-0.0, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
}

TEST(Render, PlacesReferencesInTheirColumnsAndRows) {
  const std::vector<std::string> names = {"item", "price", "qty"};
  // In the first case `price` is name 1, so column B, and 0-based row 4 is row 5. The third starts
  // at column 2, which puts `item` in C, and shows that doubled braces stay as literal single
  // ones. The last reaches the sheet's final column and row: 16381 + 2 is 16383, XFD.
  const struct {
    const char* formula;
    std::uint32_t first_column, row, first_row, last_row;
    const char* expected;
  } cases[] = {
      {"={price}*{qty}", 0, 4, 0, 0, "=B5*C5"},
      {"=SUM({qty:*})*2", 0, 10, 2, 9, "=SUM(C3:C10)*2"},
      {"=IF({item}=\"{{x}}\", { price }, 0)", 2, 0, 0, 0, "=IF(C1=\"{x}\", D1, 0)"},
      {"={qty:*}", 16381, 0, 0, 1048575, "=XFD1:XFD1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto text = render(parsed(c.formula), names, c.first_column, c.row, c.first_row, c.last_row);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
  // The error is the bare name, which leaves the wording of the full message to the caller.
  auto missing = render(parsed("={price}+{gone}"), names, 0, 0, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "gone");
  EXPECT_EQ(render(parsed("={a}"), {}, 0, 0, 0, 0).error(), "a");
}

TEST(Acc, TotalsOnlyNumbersButCountsEveryValue) {
  Acc acc;
  // With nothing added yet, an average would divide by zero and gives Excel's error text, while a
  // minimum gives 0.
  EXPECT_EQ(acc.result(TotalKind::Average), "#DIV/0!");
  EXPECT_EQ(acc.result(TotalKind::Min), "0");
  cells::Excel text{cells::Excel::Kind::Text};
  text.text = "12345678901234567";
  acc.add(text);
  // A null leaves every total alone, so five calls to `add` give a count of 4. Only the date and
  // the number are numeric: 45292 - 1.5 is 45290.5, and half of that is the average.
  acc.add(std::nullopt);
  acc.add(cells::Excel{cells::Excel::Kind::Date, 45292});
  acc.add(cells::Excel{cells::Excel::Kind::Number, -1.5});
  acc.add(cells::Excel{cells::Excel::Kind::Bool, 0, true});
  EXPECT_EQ(acc.result(TotalKind::Count), "4");
  EXPECT_EQ(acc.result(TotalKind::Sum), "45290.5");
  EXPECT_EQ(acc.result(TotalKind::Average), "22645.25");
  EXPECT_EQ(acc.result(TotalKind::Min), "-1.5");
  EXPECT_EQ(acc.result(TotalKind::Max), "45292");
}

TEST(Cached, ShowsTheCellsOwnValue) {
  cells::Excel text{cells::Excel::Kind::Text};
  text.text = "x";
  EXPECT_EQ(cached(std::nullopt), "");
  EXPECT_EQ(cached(text), "x");
  EXPECT_EQ(cached(cells::Excel{cells::Excel::Kind::Bool, 0, true}), "TRUE");
  EXPECT_EQ(cached(cells::Excel{cells::Excel::Kind::Bool, 0, false}), "FALSE");
  EXPECT_EQ(cached(cells::Excel{cells::Excel::Kind::Time, 0.25}), "0.25");
}

TEST(SetFormulas, EachOptionFallsBackOnThePluginsOwn) {
  const std::vector<karvo_arrow::Field> fields = {{"a", DataType::int64(), true, {}},
                                                  {"b", DataType::float64(), true, {}},
                                                  {"when", DataType::date32(), true, {}}};
  // The set's entry for `b` has a total but no formula. Fallback goes option by option, so `b`
  // keeps its own `sum` over the plugin's `max` and still takes the plugin's formula.
  msg::ResultSetMeta set{"S", "q", 1, std::nullopt, std::nullopt, {}};
  set.columns["b"].total = "sum";
  set.columns["when"].total = "min";
  msg::ColumnOptionsMap plugin;
  plugin["b"].formula = "={a}*2";
  plugin["b"].total = "max";
  plugin["a"].total = "=SUM({b:*})";
  auto resolved = SetFormulas::resolve(set, plugin, fields);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_FALSE(resolved->formulas[0]);
  EXPECT_EQ(resolved->formulas[1], parsed("={a}*2"));
  EXPECT_EQ(resolved->totals[0], (Total{std::nullopt, parsed("=SUM({b:*})")}));
  EXPECT_EQ(resolved->totals[1], (Total{TotalKind::Sum, {}}));
  EXPECT_EQ(resolved->totals[2], (Total{TotalKind::Min, {}}));
  EXPECT_TRUE(resolved->has_totals());
  EXPECT_EQ(function_name(TotalKind::Count), "COUNTA");
}

TEST(SetFormulas, RefusesTotalsAColumnKindCantHave) {
  const std::vector<karvo_arrow::Field> fields = {{"n", DataType::int64(), true, {}},
                                                  {"d", DataType::date32(), true, {}},
                                                  {"t", DataType::time64(karvo_arrow::TimeUnit::Microsecond), true, {}},
                                                  {"s", DataType::utf8(), true, {}},
                                                  {"f", DataType::boolean(), true, {}}};
  // A null `error` marks a combination that must be accepted. An empty total is an unknown
  // keyword, not a missing one, and keywords are case-sensitive, so `SUM` is refused.
  const struct {
    const char* column;
    const char* total;
    const char* error;
  } cases[] = {
      {"d", "sum", "sheet `S`: column `d` is a date column, which `total: sum` can't total"},
      {"t", "average", "sheet `S`: column `t` is a time column, which `total: average` can't total"},
      {"s", "min", "sheet `S`: column `s` is a text or boolean column, which `total: min` can't total"},
      {"f", "max", "sheet `S`: column `f` is a text or boolean column, which `total: max` can't total"},
      {"n", "", "column `n`: unknown total ``"},
      {"n", "SUM", "column `n`: unknown total `SUM`"},
      {"d", "min", nullptr},
      {"t", "max", nullptr},
      {"s", "count", nullptr},
      {"f", "count", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.total);
    msg::ResultSetMeta set{"S", "q", 1, std::nullopt, std::nullopt, {}};
    set.columns[c.column].total = c.total;
    auto resolved = SetFormulas::resolve(set, {}, fields);
    if (c.error == nullptr) {
      EXPECT_TRUE(resolved) << resolved.error();
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace karvo_plugin_xlsx::formulas
