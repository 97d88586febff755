/*
 * Checks how the XLSX writer refuses bad input: a refused write must give an exact message and
 * leave no file. Writes go through the fixture's write(), whose outcome holds an error when the
 * write failed. A table covers anchors, formats, totals, formulas and sheet names, and separate
 * tests cover the longest text allowed, an absent template and an absent folder. The last test
 * calls validate on a running plugin without writing anything, and expects a list of problems.
 */
#include <fmt/format.h>

#include "tests/formats/xlsx_fixture.h"

namespace karvo::test {
namespace {

using karvo_arrow::DataType;

// Has one column each of numbers, text, dates and booleans, so that a case can pick a column whose
// kind clashes with a format or total. Dates are days since 1970-01-01: 19723 is 2024-01-01. The
// case that allows one row per sheet relies on there being two rows.
karvo_arrow::RecordBatch mixed() {
  return batch({{"n", ints({1, 2})},
                {"t", texts({"a", "b"})},
                {"d", ints({19723, 19724}, DataType::date32())},
                {"flag", bools({true, false})}});
}

TEST_F(XlsxTest, EveryRefusedWriteSaysWhyAndLeavesNoFile) {
  const std::string long_name(32, 'x');
  // A sheet has 1048576 rows and columns up to XFD, so A1048577 and XFE1 lie just outside.
  // A1048576 is a valid cell, but the header takes it and no row is left for data; from B1048575
  // the header and the totals take the last two rows. From XFD1 only the first of four columns
  // fits. With max_rows_per_sheet 1, the two rows of Sales need a second sheet named Sales (2), a
  // name that the result set before it already has.
  const struct {
    const char* name;
    // Plugin-wide options as JSON; options for one result set's columns go in the last argument of
    // meta() instead.
    std::string options;
    std::vector<SetData> sets;
    // May contain {path}, which is replaced by the workbook's path when the case runs.
    std::string error;
  } cases[] = {
      {"anchor with the row first", "{}", {{meta("S", "5C"), {mixed()}}}, "invalid anchor `5C`"},
      {"row zero", "{}", {{meta("S", "A0"), {mixed()}}}, "invalid anchor `A0`"},
      {"row past the sheet", "{}", {{meta("S", "A1048577"), {mixed()}}}, "invalid anchor `A1048577`"},
      {"column past the sheet", "{}", {{meta("S", "XFE1"), {mixed()}}}, "invalid anchor `XFE1`"},
      {"last row with a header", "{}", {{meta("S", "A1048576"), {mixed()}}},
       "sheet `S`: anchor A1048576 leaves no room for rows"},
      {"header and totals fill the last rows", "{}",
       {{meta("S", "B1048575", std::nullopt, R"({"n": {"total": "sum"}})"), {mixed()}}},
       "sheet `S`: anchor B1048575 leaves no room for rows"},
      {"table past the last column", "{}", {{meta("S", "XFD1"), {mixed()}}},
       "worksheet row or column index out of range"},
      {"number format on text", R"({"columns": {"t": {"format": "#,##0.00"}}})", {{meta("S"), {mixed()}}},
       "sheet `S`: column `t` is a text or boolean column, but its format `#,##0.00` is a number format"},
      {"time format on a number", "{}", {{meta("S", std::nullopt, std::nullopt, R"({"n": {"format": "hh:mm"}})"), {mixed()}}},
       "sheet `S`: column `n` is a number column, but its format `hh:mm` is a date/time format"},
      {"broken format of a result set", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"({"n": {"format": "[red"}})"), {mixed()}}},
       "column `n`: format `[red` has an unclosed `[` bracket"},
      {"sum of dates", R"({"columns": {"d": {"total": "sum"}}})", {{meta("S"), {mixed()}}},
       "sheet `S`: column `d` is a date column, which `total: sum` can't total"},
      {"max of booleans", "{}", {{meta("S", std::nullopt, std::nullopt, R"({"flag": {"total": "max"}})"), {mixed()}}},
       "sheet `S`: column `flag` is a text or boolean column, which `total: max` can't total"},
      {"unknown total of a result set", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"({"n": {"total": "avg"}})"), {mixed()}}},
       "column `n`: unknown total `avg`"},
      {"broken total formula of a result set", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"j({"n": {"total": "=SUM({n:*)"}})j"), {mixed()}}},
       "column `n`: total `=SUM({n:*)` has an unclosed `{`"},
      {"broken row formula of a result set", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"({"n": {"formula": "=1}"}})"), {mixed()}}},
       "column `n`: formula `=1}` has a `}` without a matching `{` (write `}}` for a literal brace)"},
      {"formula of a missing column", R"({"columns": {"n": {"formula": "={nope}*2"}}})", {{meta("S"), {mixed()}}},
       "sheet `S`: column `n`: formula `={nope}*2` refers to `nope`, which query `q_S` doesn't return (it has: n, t, "
       "d, flag)"},
      {"total of a missing column", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"j({"n": {"total": "=SUM({gone:*})"}})j"), {mixed()}}},
       "sheet `S`: column `n`: total `=SUM({gone:*})` refers to `gone`, which query `q_S` doesn't return (it has: n, "
       "t, d, flag)"},
      {"result set options for missing columns", "{}",
       {{meta("S", std::nullopt, std::nullopt, R"({"zz": {"format": "0"}, "yy": {"total": "sum"}})"), {mixed()}}},
       "sheet `S`: `columns` names `yy`, `zz`, which query `q_S` doesn't return (it has: n, t, d, flag)"},
      {"plugin options for columns no sheet has", R"({"columns": {"x": {"format": "0"}, "n": {"format": "0"}}})",
       {{meta("a"), {mixed()}}, {meta("b"), {mixed()}}},
       "`columns` names `x`, which no sheet has (sheets: a, b); no workbook was written"},
      {"text over the cell limit", "{}",
       {{meta("S"), {batch({{"t", texts({"short", std::string(32768, 'b')})}})}}},
       "column `t`: a value is longer than Excel's 32767-character cell limit"},
      {"sheet name too long", "{}", {{meta(long_name), {mixed()}}},
       fmt::format("sheet `{}`: worksheet name exceeds Excel's limit of 31 characters", long_name)},
      {"sheet name with a bracket", "{}", {{meta("a[b]"), {mixed()}}},
       "sheet `a[b]`: worksheet name cannot contain invalid characters: '[ ] : * ? / \\'"},
      {"names differing only in case", "{}", {{meta("CAF\u00C9"), {mixed()}}, {meta("caf\u00E9"), {mixed()}}},
       "can't save {path}: sheet name `caf\u00E9` is taken by sheet `CAF\u00C9`; Excel compares sheet names ignoring "
       "case"},
      {"continuation named like another result set", R"({"max_rows_per_sheet": 1})",
       {{meta("Sales (2)"), {mixed()}}, {meta("Sales"), {mixed()}}},
       "can't save {path}: sheet name `Sales (2)` is taken by sheet `Sales (2)`; Excel compares sheet names ignoring "
       "case"},
      {"options the plugin refuses", R"({"date_format": "0.00", "time_format": "@"})", {{meta("S"), {mixed()}}},
       "`date_format` `0.00` is a number format, but it must show dates or times (like `dd/mm/yyyy`); `time_format` "
       "`@` is a text format, but it must show dates or times (like `dd/mm/yyyy`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = write(c.options, c.sets);
    ASSERT_TRUE(outcome.error);
    std::string expected = c.error;
    // Messages without the placeholder stay as they are; 6 is the length of {path}.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path());
    EXPECT_EQ(*outcome.error, expected);
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(XlsxTest, ATextOfExactlyTheCellLimitIsWritten) {
  // Each appended character takes two bytes in UTF-8, so this text has 32767 characters in 65534
  // bytes: a limit counted in bytes would refuse it.
  std::string limit;
  for (int i = 0; i < 32767; ++i) limit.append("\u00E9");
  // With the header turned off by false, the value lands in the first cell, A1.
  const Outcome outcome = write("{}", {{meta("S", std::nullopt, false), {batch({{"t", texts({limit})}})}}});
  // The text after << is evaluated only if the assertion fails, so the error is not dereferenced
  // when there is none.
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(cells()["A1"]["v"], limit);
}

TEST_F(XlsxTest, ATemplateThatIsntThereFailsTheWrite) {
  const Outcome outcome = write("{}", {{meta("S"), {mixed()}}}, "book.xlsx", nullptr, Json::parse(R"({"file": "t"})"));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, "can't open template t: the file doesn't exist");
  EXPECT_TRUE(files().empty());
}

TEST_F(XlsxTest, AMissingFolderFailsTheSave) {
  // The folder named gone does not exist, so the save already fails while creating its temporary
  // file.
  const Outcome outcome = write("{}", {{meta("S"), {mixed()}}}, "gone/book.xlsx");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, fmt::format("can't save {0}: can't create a temporary file for `{0}`: No such file or "
                                        "directory",
                                        path("gone/book.xlsx")));
}

TEST_F(XlsxTest, ValidateChecksFormatsAndColumns) {
  auto plugin = start();
  ASSERT_TRUE(plugin);
  // An empty list means the options are accepted. The last case has three mistakes and expects all
  // three, two for column a and one for time_format, so validation must go on after the first.
  const struct {
    const char* options;
    std::vector<std::string> errors;
  } cases[] = {
      {R"({})", {}},
      {R"({"columns": null, "date_format": "dd/mm/yyyy", "time_format": "[h]:mm"})", {}},
      {R"({"date_format": "0.00"})",
       {"`date_format` `0.00` is a number format, but it must show dates or times (like `dd/mm/yyyy`)"}},
      {R"({"time_format": "@"})",
       {"`time_format` `@` is a text format, but it must show dates or times (like `dd/mm/yyyy`)"}},
      {R"({"datetime_format": "   "})", {"`datetime_format` `   ` is empty"}},
      {R"({"datetime_format": "yyyy\\"})", {"`datetime_format` `yyyy\\` ends with `\\`, which needs a character after it"}},
      // The runtime's own check turns away a value of the wrong kind first.
      {R"({"columns": ["a"]})", {"`columns` must be a map"}},
      {R"({"time_format": "0", "columns": {"a": {"formula": "={a:*}", "total": "avg"}}})",
       {"`columns`: column `a`: formula `={a:*}` uses `{a:*}`, a whole column, which only a `total` can use; a row "
        "formula refers to cells on its own row, like `{a}`",
        "`columns`: column `a`: total `avg` must be one of `sum`, `average`, `count`, `min`, `max` or a formula "
        "starting with `=`",
        "`time_format` `0` is a number format, but it must show dates or times (like `dd/mm/yyyy`)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto errors = plugin->validate(Json::parse(c.options));
    ASSERT_TRUE(errors) << karvo_protocol::host::text(errors.error());
    // Compares order as well as text: in the last case both column errors come before the one for
    // time_format, though the options name time_format first.
    EXPECT_EQ(*errors, c.errors);
  }
  // One plugin process serves every case, so it is closed only after the loop.
  karvo_protocol::host::PluginProcess::close(std::move(*plugin));
}

}  // namespace
}  // namespace karvo::test
