/*
 * Checks the option errors, the choice of formats per column and the names of continuation sheets.
 * Most tests build a Formats from JSON, pass it result sets against `kSchema` or an empty schema,
 * and compare the formats or error texts word for word. Where one Formats serves two sets,
 * `finish` judges both together.
 */
#include "plugins/xlsx/formats.h"

#include <gtest/gtest.h>

#include "plugins/xlsx/xlsx.h"

namespace karvo_plugin_xlsx::formats {
namespace {

namespace msg = karvo_protocol::msg;
using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;
using Source = ColumnFormat::Source;

// One column for each ColumnKind, in the order of that enum. The tests pick formats by position,
// so index 0 is `n`, 2 is `at` and 3 is `clock`.
const karvo_arrow::Schema kSchema{{{"n", DataType::float64(), true, {}},
                                   {"day", DataType::date32(), true, {}},
                                   {"at", DataType::timestamp(TimeUnit::Microsecond), true, {}},
                                   {"clock", DataType::time64(TimeUnit::Microsecond), true, {}},
                                   {"s", DataType::utf8(), true, {}}},
                                  {}};

// A result set of query `q` without column options of its own; tests add those they need.
msg::ResultSetMeta set(std::string name) { return {std::move(name), "q", 1, std::nullopt, std::nullopt, {}}; }

// `time_format` stands first in the JSON, yet the error for `columns` must come first: the order
// is that of the checks, not of the input.
TEST(Validate, ReportsColumnsFirstThenTheDateAndTimeFormats) {
  EXPECT_TRUE(validate(msg::Json::object()).empty());
  EXPECT_EQ(validate(msg::Json::parse(R"({"time_format": "0.0", "columns": [1]})")),
            (std::vector<std::string>{
                "`columns`: `columns` must be a map from column name to options like `{format: \"#,##0.00\"}`",
                "`time_format` `0.0` is a number format, but it must show dates or times (like `dd/mm/yyyy`)"}));
  // A number where a format string belongs and a null both count as not given.
  EXPECT_TRUE(validate(msg::Json::parse(R"({"date_format": 3, "columns": null})")).empty());
}

TEST(Formats, ChoosesExplicitThenDefaultFormats) {
  auto formats = Formats::make(msg::Json::parse(
      R"({"date_format": "dd.mm.yyyy", "columns": {"n": {"format": "#,##0.00"}, "s": {"format": "@", "total": "count"}}})"));
  ASSERT_TRUE(formats) << formats.error();
  auto plain = set("a");
  auto chosen = formats->for_set(plain, kSchema);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (std::vector<ColumnFormat>{{Source::Explicit, "#,##0.00"},
                                                {Source::Default, "dd.mm.yyyy"},
                                                {Source::Default, "yyyy-mm-dd hh:mm:ss"},
                                                {Source::Default, "hh:mm:ss"},
                                                {Source::Explicit, "@"}}));
  // A result set's own format wins; an entry with only a formula keeps the plugin's format.
  auto own = set("b");
  own.columns["n"].formula = "={n}";
  own.columns["at"].format = "hh:mm";
  // The text format is accepted on a time column, where a number format would be refused.
  own.columns["clock"].format = "@";
  chosen = formats->for_set(own, kSchema);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ((*chosen)[0], (ColumnFormat{Source::Explicit, "#,##0.00"}));
  EXPECT_EQ((*chosen)[2], (ColumnFormat{Source::Explicit, "hh:mm"}));
  EXPECT_EQ((*chosen)[3], (ColumnFormat{Source::Explicit, "@"}));
  // Both names in the plugin's `columns`, `n` and `s`, are in the schema, so nothing is left
  // unused.
  EXPECT_TRUE(formats->finish());
}

// `n` has a total but no format and is in the first set alone, which is enough to count as used.
// The second set has no columns, yet its name still appears in the list of sheets.
TEST(Formats, FinishNamesColumnsNoSheetHad) {
  auto formats = Formats::make(msg::Json::parse(R"({"columns": {"x": {"format": "0"}, "n": {"total": "sum"}}})"));
  ASSERT_TRUE(formats);
  ASSERT_TRUE(formats->for_set(set("a"), kSchema));
  ASSERT_TRUE(formats->for_set(set("b"), karvo_arrow::Schema{}));
  auto finished = formats->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "`columns` names `x`, which no sheet has (sheets: a, b); no workbook was written");
}

// The errors follow the order of the options and are joined by "; ". A text format is refused for
// `datetime_format` even though any column may have one as its own format.
TEST(Formats, MakeJoinsEveryOptionError) {
  auto formats = Formats::make(msg::Json::parse(R"({"date_format": "", "datetime_format": "@"})"));
  ASSERT_FALSE(formats);
  EXPECT_EQ(formats.error(),
            "`date_format` `` is empty; `datetime_format` `@` is a text format, but it must show dates or times (like "
            "`dd/mm/yyyy`)");
}

// The suffix takes its room from the name: " (2)" has 4 characters and leaves 27 of the 31, "
// (10)" has 5 and leaves 26. A short name such as `Sales` stays whole.
TEST(ContinuationName, KeepsTheNameWithin31Characters) {
  const std::string thirty_one(31, 'n');
  EXPECT_EQ(continuation_name("Sales", 2), "Sales (2)");
  EXPECT_EQ(continuation_name(thirty_one, 2), std::string(27, 'n') + " (2)");
  EXPECT_EQ(continuation_name(thirty_one, 10), std::string(26, 'n') + " (10)");
  // Each of these letters is two bytes in UTF-8, so the test tells characters from bytes: 27 of
  // them plus the suffix make 31 characters but 58 bytes.
  std::string accented;
  for (int i = 0; i < 30; ++i) accented.append("\u00E9");
  std::string kept;
  for (int i = 0; i < 27; ++i) kept.append("\u00E9");
  EXPECT_EQ(continuation_name(accented, 3), kept + " (3)");
}

}  // namespace
}  // namespace karvo_plugin_xlsx::formats
