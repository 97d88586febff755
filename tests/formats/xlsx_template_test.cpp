// Template filling through the plugin program: templates made by openpyxl
// (make_template.py), filled workbooks read back by openpyxl
// (read_template.py), parts no step touched compared byte for byte.
#include <fmt/format.h>

#include <fstream>
#include <set>

#include "karvo-workbook/package.h"
#include "tests/formats/xlsx_fixture.h"
#include "tests/support/paths.h"

namespace karvo::test {
namespace {

using karvo_arrow::DataType;

// Each test goes round the same loop: `make` runs a Python script that writes a template, the
// inherited `write` fills it into another file, and `read_filled` has a second script report the
// result as JSON, from which `sheet_of` picks one sheet. The filler's output is thus judged by
// openpyxl and not by the code that wrote it. `payload` builds the template argument that `write`
// takes last.
class XlsxTemplateTest : public XlsxTest {
 protected:
  /// A template of `kind` in the test's folder; its path.
  std::string make(const std::string& kind, const std::string& name = "template.xlsx") {
    // The paths are quoted for the shell but `kind` isn't, so it has to stay a single plain word.
    const auto made = run_command(fmt::format("/usr/bin/python3 '{}' {} '{}'",
                                              (source_dir() / "tests/formats/make_template.py").string(), kind, path(name)));
    // A failed script is recorded without stopping the test; the path is returned either way.
    EXPECT_EQ(made.status, 0) << made.out;
    return path(name);
  }
  // Takes a file name relative to the test's folder. A failing script gives an empty object, so
  // its error text goes into the failure message and isn't handed to the JSON parser, which would
  // throw.
  Json read_filled(const std::string& file = "book.xlsx") const {
    const auto output = run_command(fmt::format("/usr/bin/python3 '{}' '{}'",
                                                (source_dir() / "tests/formats/read_template.py").string(), path(file)));
    EXPECT_EQ(output.status, 0) << output.out;
    if (output.status != 0) return Json::object();
    return Json::parse(output.out);
  }
  // Matches the exact name, case included, and returns a copy. A sheet that isn't there comes back
  // as an empty object.
  static Json sheet_of(const Json& book, const std::string& name) {
    for (const Json& sheet : book["sheets"]) {
      if (sheet["name"] == name) return sheet;
    }
    return Json::object();
  }
  // The bindings and values are parsed here, so a typo in a JSON literal throws inside the test
  // before the plugin runs. Keys of `values` have the form `Sheet!Cell`, such as `Summary!B2`.
  static Json payload(const std::string& file, const std::string& bindings, const std::string& values = "{}") {
    return Json{{"file", file}, {"bindings", Json::parse(bindings)}, {"values", Json::parse(values)}};
  }
  // Binary mode keeps the zip bytes as they are on disk. A file that can't be opened reads as an
  // empty string.
  static std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// Row i holds `item i`, i and i * 10.5, so expected cells and totals can be worked out by hand:
// five rows end with 52.5 and sum to 10.5 * 15 = 157.5.
SetData items(int rows) {
  std::vector<std::optional<std::string>> names;
  std::vector<std::optional<int64_t>> quantities;
  std::vector<std::optional<double>> amounts;
  for (int i = 1; i <= rows; ++i) {
    names.push_back(fmt::format("item {}", i));
    quantities.push_back(i);
    amounts.push_back(i * 10.5);
  }
  return {meta("Items"), {batch({{"name", texts(names)}, {"qty", ints(quantities)}, {"amount", floats(amounts)}})}};
}

// The header lands on row 5 and the five rows on 6 to 10. The template already has row 6 for data,
// so four rows are inserted, and what stood on row 7 or lower moves down by four: the total goes
// from 7 to 11, the footer from 8 to 12.
TEST_F(XlsxTemplateTest, FillsBlockAndMovesEverythingBelowIt) {
  const std::string templ = make("report");
  const std::string before = bytes_of(templ);
  SetData one{meta("One"), {batch({{"n", ints({7})}})}};
  // Bindings find a result set by its query name, so this has to be the same text as `q_one` in
  // the third binding.
  one.meta.query = "q_one";
  // One block and two single cells. The text for B2 is looked up under its address, `Summary!B2`,
  // not under the binding's `value` name. `$B$3` checks that an absolute address is accepted as a
  // target.
  const Json bindings = payload(templ, R"([
      {"sheet": "Data", "query": "q_Items", "anchor": "A5"},
      {"sheet": "Summary", "cell": "B2", "value": "v"},
      {"sheet": "Summary", "cell": "$B$3", "query": "q_one", "column": "n"}])",
                                R"({"Summary!B2": "42"})");
  // The template comes in through the last argument and the result goes to `book.xlsx`, a file of
  // its own.
  const Outcome outcome = write("{}", {items(5), one}, "book.xlsx", nullptr, bindings);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // Filling reads the template and must leave it untouched, so that it can be used again.
  EXPECT_EQ(bytes_of(templ), before);
  const Json book = read_filled();
  const Json data = sheet_of(book, "Data");
  const Json& cells = data["cells"];
  EXPECT_EQ(cells["A5"]["v"], "name");
  EXPECT_EQ(cells["A5"]["bold"], true);
  EXPECT_EQ(cells["A6"]["v"], "item 1");
  // The fifth amount, 5 * 10.5, carries the number format of the template's row 6 even though row
  // 10 was inserted.
  EXPECT_EQ(cells["C10"], Json::parse(R"({"v": 52.5, "t": "n", "f": "#,##0.00"})"));
  EXPECT_EQ(cells["B8"]["v"], 3);
  // The block row's styles reach every inserted row across the sheet; its formulas don't.
  EXPECT_EQ(cells["F9"]["f"], "0.0%");
  EXPECT_EQ(cells["E6"]["v"], "=C6*2");
  EXPECT_FALSE(cells.contains("E7"));
  EXPECT_EQ(cells["A11"]["v"], "Total");
  // A range that ends on the block's row grows with the block: `C6:C6` becomes `C6:C10`. Without
  // this the total would cover the first row alone.
  EXPECT_EQ(cells["C11"]["v"], "=SUM(C6:C10)");
  // This range ends on the total row itself, so its end moves with that row, from 7 to 11.
  EXPECT_EQ(cells["D11"]["v"], "=SUM(C6:C11)");
  // Dollar signs survive the extension, and the lone `C6` beside the range stays a reference to
  // one cell.
  EXPECT_EQ(cells["E11"]["v"], "=SUM($C$6:$C$10)+C6");
  // A whole-column range has no row to move, and text inside quotes isn't a reference although it
  // looks like one.
  EXPECT_EQ(cells["F11"]["v"], "=COUNTIF(A:A,\"C6:C6\")");
  // The start lies above the block and stays at row 2; the end was on the block's row and follows
  // the last inserted one.
  EXPECT_EQ(cells["G11"]["v"], "=SUM(C2:C10)");
  EXPECT_EQ(cells["A12"]["v"], "footer");
  // Things attached to cells move too: the merge goes from row 8 to 12 and the note from 9 to 13.
  // The validation keeps its start at row 6 while its end moves down, and the conditional format
  // on C6 stays on that cell.
  EXPECT_EQ(data["merged"], Json::parse(R"(["A12:C12"])"));
  EXPECT_EQ(data["comments"], Json::parse(R"({"A13": "note"})"));
  EXPECT_EQ(data["validations"], Json::parse(R"(["B6:B13"])"));
  EXPECT_EQ(data["conditional"], Json::parse(R"(["C6"])"));
  EXPECT_EQ(data["charts"], Json::parse("[13]"));
  const Json summary = sheet_of(book, "Summary")["cells"];
  // Formulas on other sheets follow the moved cells of `Data` in the same way, whether or not the
  // sheet name is quoted.
  EXPECT_EQ(summary["A1"]["v"], "=Data!C11");
  EXPECT_EQ(summary["B1"]["v"], "=SUM(Data!C6:C10)");
  EXPECT_EQ(summary["C1"]["v"], "=SUM('Data'!C6:C10)");
  // With no sheet name the range means Summary's own cells, where nothing was inserted, so it must
  // not grow.
  EXPECT_EQ(summary["D1"]["v"], "=SUM(C6:C6)");
  // Row 5 is above the insertion and keeps its number.
  EXPECT_EQ(summary["E1"]["v"], "=Data!C5");
  // Sheet names in references are matched without regard to case, and the formula keeps its own
  // spelling.
  EXPECT_EQ(summary["F1"]["v"], "=data!C11");
  // The text `42` is stored as a number, not as a string.
  EXPECT_EQ(summary["B2"], Json::parse(R"({"v": 42, "t": "n", "f": "General"})"));
  // The cell's own `0.000` format from the template is kept when the value is written.
  EXPECT_EQ(summary["B3"], Json::parse(R"({"v": 7, "t": "n", "f": "0.000"})"));
  // Defined names are references as well and have to follow the total row.
  EXPECT_EQ(book["names"], Json::parse(R"({"TotalCell": "Data!$C$11"})"));
  EXPECT_EQ(book["sheets"].size(), 3u) << "every result set was read by a binding";
}

TEST_F(XlsxTemplateTest, LibreOfficeOpensTheFilledWorkbookAndRecalculatesIt) {
  const std::string templ = make("report");
  const Outcome outcome = write("{}", {items(5)}, "book.xlsx", nullptr,
                                payload(templ, R"([{"sheet": "Data", "query": "q_Items", "anchor": "A5"}])"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The numbers come from LibreOffice's own calculation on the copy it saved, so this also proves
  // that a second program can load the file.
  const Json book = read_filled(libreoffice_copy("book.xlsx"));
  const Json data = sheet_of(book, "Data")["cells"];
  EXPECT_EQ(data["C11"]["v"], "=SUM(C6:C10)");
  // 10.5 + 21 + 31.5 + 42 + 52.5. A range not extended to row 10 would give a smaller sum.
  EXPECT_EQ(data["C11"]["cached"], 157.5);
  EXPECT_EQ(data["C10"]["f"], "#,##0.00");
  EXPECT_EQ(sheet_of(book, "Summary")["cells"]["A1"]["cached"], 157.5);
  EXPECT_EQ(sheet_of(book, "Data")["merged"], Json::parse(R"(["A12:C12"])"));
}

TEST_F(XlsxTemplateTest, FillsATemplateSavedByLibreOffice) {
  // The returned path isn't needed, because `libreoffice_copy` takes the default file name.
  make("report");
  // LibreOffice writes shared strings, its own styles and prefixes: another producer's template.
  const std::string templ = path(libreoffice_copy("template.xlsx"));
  // Three rows insert two, so the total is expected on row 9 and the footer on row 10, with the
  // same cell formats as for an openpyxl template.
  const Outcome outcome = write("{}", {items(3)}, "book.xlsx", nullptr,
                                payload(templ, R"([{"sheet": "Data", "query": "q_Items", "anchor": "A5"}])"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read_filled();
  const Json data = sheet_of(book, "Data")["cells"];
  EXPECT_EQ(data["A8"]["v"], "item 3");
  EXPECT_EQ(data["C8"]["f"], "#,##0.00");
  EXPECT_EQ(data["C9"]["v"], "=SUM(C6:C8)");
  EXPECT_EQ(data["A10"]["v"], "footer");
  EXPECT_EQ(sheet_of(book, "Summary")["cells"]["A1"]["v"], "=Data!C9");
  EXPECT_EQ(sheet_of(book, "Data")["merged"], Json::parse(R"(["A10:C10"])"));
}

TEST_F(XlsxTemplateTest, WritesSheetsWithPrefixedElementsInTheirOwnPrefix) {
  const std::string templ = make("prefixed");
  // The block starts in column B, so the header is on row 2, the data on rows 3 to 5 and `amount`
  // in column D. The trailing space in `hello ` has to survive the trip through XML.
  const Outcome outcome = write("{}", {items(3)}, "book.xlsx", nullptr,
                                payload(templ, R"([{"sheet": "A", "query": "q_Items", "anchor": "B2"},
                                                   {"sheet": "B", "cell": "C3", "value": "v"}])",
                                        R"({"B!C3": "hello "})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read_filled();
  const Json a = sheet_of(book, "A")["cells"];
  EXPECT_EQ(a["B2"]["v"], "name");
  // The third amount, 3 * 10.5, three rows under the header.
  EXPECT_EQ(a["D5"]["v"], 31.5);
  EXPECT_EQ(sheet_of(book, "B")["cells"]["C3"]["v"], "hello ");
  auto saved = karvo_workbook::Package::read(path());
  ASSERT_TRUE(saved);
  // The JSON from the reader says nothing about prefixes, so the raw part is searched: a cell
  // written without the sheet's prefix would show up as `<c `.
  EXPECT_EQ(saved->find("xl/worksheets/sheet2.xml")->bytes.find("<c "), std::string::npos);
}

TEST_F(XlsxTemplateTest, KeepsUntouchedPartsByteForByte) {
  const std::string templ = make("report");
  const Outcome outcome =
      write("{}", {items(3)}, "book.xlsx", nullptr, payload(templ, R"([{"sheet": "Data", "query": "q_Items", "anchor": "A5"}])"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  auto before = karvo_workbook::Package::read(templ);
  auto after = karvo_workbook::Package::read(path());
  ASSERT_TRUE(before && after);
  // Parts that filling may rewrite: the moved rows touch both sheets, their drawing, comments and
  // chart, and the workbook-level parts. Anything outside this set has to come through with
  // identical bytes, so adding a name here weakens the test.
  const std::set<std::string> changed = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                         "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                         "xl/drawings/drawing1.xml", "xl/comments/comment1.xml",
                                         "xl/drawings/commentsDrawing1.vml", "xl/charts/chart2.xml"};
  std::vector<std::string> order;
  for (const auto& part : after->parts()) order.push_back(part.name);
  std::vector<std::string> expected_order;
  for (const auto& part : before->parts()) {
    // The name is recorded before changed parts are skipped, so the order check covers the whole
    // package and also catches a part that was added or dropped.
    if (part.name != "xl/calcChain.xml") expected_order.push_back(part.name);
    if (changed.count(part.name) != 0) continue;
    SCOPED_TRACE(part.name);
    const auto* kept = after->find(part.name);
    // Stops here on a lost part, since the next line dereferences the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->bytes, part.bytes);
  }
  EXPECT_EQ(order, expected_order);
  // References to moved cells follow them from other sheets' conditional formats and charts.
  EXPECT_NE(after->find("xl/worksheets/sheet2.xml")->bytes.find("Data!$C$9&gt;0"), std::string::npos);
  EXPECT_NE(after->find("xl/charts/chart2.xml")->bytes.find("'Data'!$C$9"), std::string::npos);
  // Shows that the chart pointed at row 7 beforehand, so the match on row 9 comes from filling and
  // wasn't in the template.
  EXPECT_NE(before->find("xl/charts/chart2.xml")->bytes.find("'Data'!$C$7"), std::string::npos);
}

// Without bindings no result set is read from the template, so both are added after the template's
// own sheets. Seven rows with at most three per sheet split into 3, 3 and 1.
TEST_F(XlsxTemplateTest, AppendsUnreadResultSetsAsSheets) {
  const std::string templ = make("sheets");
  std::vector<std::optional<int64_t>> seven = {1, 2, 3, 4, 5, 6, 7};
  // `double` is given the same data as `n`, not twice its value, so a cached result can be told
  // apart from a calculated one.
  const SetData sales{meta("Sales", std::nullopt, std::nullopt, R"({"double": {"formula": "={n}*2"}})"),
                      {batch({{"n", ints(seven)}, {"double", ints(seven)}})}};
  const SetData empty{meta("Empty"), {batch({{"n", ints({})}})}};
  // The payload has just `file`; `bindings` and `values` may be left out.
  const Outcome outcome = write(R"({"max_rows_per_sheet": 3})", {sales, empty}, "book.xlsx", nullptr,
                                Json{{"file", templ}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read_filled();
  std::vector<std::string> names;
  for (const Json& sheet : book["sheets"]) names.push_back(sheet["name"]);
  // The template's three sheets come first, then the result sets in the order they were passed.
  // Continuation sheets get a number in brackets, and a set with no rows still gets its sheet.
  EXPECT_EQ(names, (std::vector<std::string>{"Sheet", "A", "B", "Sales", "Sales (2)", "Sales (3)", "Empty"}));
  // Each continuation sheet repeats the header and counts rows from the top again, so the seventh
  // row's `{n}` becomes A2. The cached 7 is the value from the data; the formula itself would give
  // 14.
  EXPECT_EQ(sheet_of(book, "Sales (3)")["cells"], Json::parse(R"({
      "A1": {"v": "n", "t": "s", "f": "General", "bold": true},
      "B1": {"v": "double", "t": "s", "f": "General", "bold": true},
      "A2": {"v": 7, "t": "n", "f": "General"},
      "B2": {"v": "=A2*2", "t": "f", "f": "General", "cached": 7}})"));
  EXPECT_EQ(sheet_of(book, "Empty")["cells"], Json::parse(R"({"A1": {"v": "n", "t": "s", "f": "General", "bold": true}})"));
}

// A value supplied as text is typed by its content, while a column of a result set keeps the type
// it has there: `42` becomes a number, but the text column's `00123` keeps its zeros.
TEST_F(XlsxTemplateTest, TypesValueTextsAndKeepsTextColumnsAsText) {
  const std::string templ = make("sheets");
  // 19723 days after 1970-01-01 is 2024-01-01.
  const SetData codes{meta("Codes"), {batch({{"code", texts({"00123"})}, {"when", ints({19723}, DataType::date32())}})}};
  // A7 is bound but has no entry in `values`. A6 holds text that looks like the format's own
  // `_xHHHH_` escape, followed by a control character that XML can't carry directly.
  Json bindings = payload(templ, R"([
      {"sheet": "A", "cell": "A1", "value": "x"}, {"sheet": "A", "cell": "A2", "value": "x"},
      {"sheet": "A", "cell": "A3", "value": "x"}, {"sheet": "A", "cell": "A4", "value": "x"},
      {"sheet": "A", "cell": "A5", "value": "x"}, {"sheet": "A", "cell": "A6", "value": "x"},
      {"sheet": "A", "cell": "A7", "value": "x"},
      {"sheet": "B", "cell": "A1", "query": "q_Codes", "column": "code"},
      {"sheet": "B", "cell": "A2", "query": "q_Codes", "column": "when"}])",
                          R"({"A!A1": "42", "A!A2": "true", "A!A3": "#n/a", "A!A4": "NaN", "A!A5": "1e999",
                              "A!A6": "_x0041_\u0001"})");
  const Outcome outcome = write("{}", {codes}, "book.xlsx", nullptr, bindings);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read_filled();
  // Error names are recognised in any case shown here and stored in capitals. `NaN` and `1e999`,
  // which is beyond the range of a double, have no numeric cell form and stay text. A6 must read
  // back literally, not as the letter A, and A7 is absent.
  EXPECT_EQ(sheet_of(book, "A")["cells"], Json::parse(R"({
      "A1": {"v": 42, "t": "n", "f": "General"},
      "A2": {"v": true, "t": "b", "f": "General"},
      "A3": {"v": "#N/A", "t": "e", "f": "General"},
      "A4": {"v": "NaN", "t": "s", "f": "General"},
      "A5": {"v": "1e999", "t": "s", "f": "General"},
      "A6": {"v": "_x0041_\u0001", "t": "s", "f": "General"}})"));
  EXPECT_EQ(sheet_of(book, "B")["cells"], Json::parse(R"({
      "A1": {"v": "00123", "t": "s", "f": "General"},
      "A2": {"v": "2024-01-01T00:00:00", "t": "d", "f": "yyyy-mm-dd"}})"));
}

TEST_F(XlsxTemplateTest, TemplateFormatsWinOverDefaultsAndLossyValuesWarn) {
  const std::string templ = make("report");
  // `day` has no format of its own, `fixed` has one, and `big` is 2^53 + 1, a 16-digit integer
  // that a double would round to 9007199254740992.
  const SetData when{meta("When", std::nullopt, std::nullopt, R"({"fixed": {"format": "yyyy/mm/dd"}, "big": {"format": "0"}})"),
                     {batch({{"day", ints({19723}, DataType::date32())},
                             {"fixed", ints({19723}, DataType::date32())},
                             {"big", ints({9007199254740993})}})}};
  const Json bindings = payload(templ, R"([
      {"sheet": "Summary", "cell": "B4", "query": "q_When", "column": "day"},
      {"sheet": "Summary", "cell": "B5", "query": "q_When", "column": "fixed"},
      {"sheet": "Summary", "cell": "B6", "query": "q_When", "column": "big"},
      {"sheet": "Data", "cell": "E6", "query": "q_When", "column": "day"}])");
  const Outcome outcome = write("{}", {when}, "book.xlsx", nullptr, bindings);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The whole list is compared, so the two date columns must not produce warnings.
  EXPECT_EQ(outcome.warnings, (std::vector<std::string>{
                                  "column `big`: 1 value(s) have more than Excel's 15 significant digits and were "
                                  "written as text, keeping every digit; the column's format wasn't applied to them"}));
  const Json book = read_filled();
  const Json summary = sheet_of(book, "Summary")["cells"];
  // The template cell's date format beats the default `yyyy-mm-dd`.
  EXPECT_EQ(summary["B4"]["f"], "dd.mm.yyyy");
  // A format set on the column itself beats the default too, and is the one that ends up in the
  // cell.
  EXPECT_EQ(summary["B5"]["f"], "yyyy/mm/dd");
  EXPECT_EQ(summary["B6"], Json::parse(R"({"v": "9007199254740993", "t": "s", "f": "General"})"));
  // A template formula in a written cell gives way to the value.
  EXPECT_EQ(sheet_of(book, "Data")["cells"]["E6"], Json::parse(R"({"v": "2024-01-01T00:00:00", "t": "d", "f": "yyyy-mm-dd"})"));
}

TEST_F(XlsxTemplateTest, FillsBlocksBySheetThenLowestAnchorFirst) {
  const std::string templ = make("sheets");
  // Makes a two-row set, `value` and `value + 1`, whose query name is `q_` followed by `name`.
  auto set = [](const std::string& name, int64_t value) {
    SetData made{meta(name), {batch({{"v", ints({value, value + 1})}})}};
    return made;
  };
  // The bindings are listed in an order that differs from the filling order: sheet B before A, and
  // the upper block of A before the lower one. Anchors refer to the template's rows, so filling
  // upwards keeps the remaining anchors valid.
  const Json bindings = payload(templ, R"([
      {"sheet": "B", "query": "q_b", "anchor": "A1", "header": false},
      {"sheet": "A", "query": "q_top", "anchor": "A3"},
      {"sheet": "A", "query": "q_low", "anchor": "B10"}])");
  const Outcome outcome = write("{}", {set("b", 1), set("top", 10), set("low", 20)}, "book.xlsx", nullptr, bindings);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read_filled();
  // The lower block was filled first, then moved down by the upper one's insertion.
  const Json a = sheet_of(book, "A")["cells"];
  // The upper block has its header on row 3 and data on 4 and 5, which inserts one row under row
  // 4.
  EXPECT_EQ(a["A4"]["v"], 10);
  EXPECT_EQ(a["A5"]["v"], 11);
  // Filled at B10 to B12, the lower block then sits one row further down, header included.
  EXPECT_EQ(a["B11"]["v"], "v");
  EXPECT_EQ(a["B12"]["v"], 20);
  EXPECT_EQ(a["B13"]["v"], 21);
  // With `header` false the first value goes on the anchor row itself, so the second is in A2.
  EXPECT_EQ(sheet_of(book, "B")["cells"]["A2"]["v"], 2);
}

TEST_F(XlsxTemplateTest, EmptyAndOneRowBlocksInsertNothing) {
  const std::string templ = make("report");
  // The columns are typed but hold no rows, so there is still a header to write.
  const SetData none{meta("None"), {batch({{"name", texts({})}, {"qty", ints({})}, {"amount", floats({})}})}};
  const Outcome outcome = write("{}", {none}, "book.xlsx", nullptr,
                                payload(templ, R"([{"sheet": "Data", "query": "q_None", "anchor": "A5"}])"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json cells = sheet_of(read_filled(), "Data")["cells"];
  EXPECT_EQ(cells["A5"]["v"], "name");
  EXPECT_FALSE(cells.contains("A6"));
  // Row 6 isn't deleted when there is no data: C6 stays empty with its format, and the total below
  // keeps a cell to refer to.
  EXPECT_EQ(cells["C6"], Json::parse(R"({"v": null, "t": "n", "f": "#,##0.00"})"));
  EXPECT_EQ(cells["C7"]["v"], "=SUM(C6:C6)");

  // One row fits the template's existing data row, so the total stays on row 7 and its range isn't
  // extended. A separate output name keeps the two results apart.
  const Outcome single = write("{}", {items(1)}, "one.xlsx", nullptr,
                               payload(templ, R"([{"sheet": "Data", "query": "q_Items", "anchor": "A5"}])"));
  ASSERT_FALSE(single.error) << *single.error;
  const Json one = sheet_of(read_filled("one.xlsx"), "Data")["cells"];
  EXPECT_EQ(one["C6"]["v"], 10.5);
  EXPECT_EQ(one["C7"]["v"], "=SUM(C6:C6)");
}

// In a shared formula one cell holds the text and the others refer to its group, so moving rows
// would leave the group's stored range out of step. Rewriting the sheet gives each cell a formula
// of its own.
TEST_F(XlsxTemplateTest, ExpandsSharedFormulasOfARewrittenSheet) {
  const std::string templ = make("shared");
  const SetData rows{meta("Rows"), {batch({{"n", ints({1, 2, 3})}})}};
  const Outcome outcome =
      write("{}", {rows}, "book.xlsx", nullptr, payload(templ, R"([{"sheet": "Data", "query": "q_Rows"}])"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json cells = sheet_of(read_filled(), "Data")["cells"];
  // Each formula must name its own row; copying the group's text unchanged would repeat one row
  // number in all three.
  EXPECT_EQ(cells["B12"]["v"], "=A12*2");
  EXPECT_EQ(cells["B13"]["v"], "=A13*2");
  EXPECT_EQ(cells["B14"]["v"], "=A14*2");
}

// Covers refusals at each level: the shape of the payload, opening the file, a binding's names and
// addresses, and the limits of the sheet. Messages are compared in full, so rewording one means
// changing it here too.
TEST_F(XlsxTemplateTest, RefusesWithTheStepsMessageAndWritesNothing) {
  const std::string templ = make("report");
  make("strict", "strict.xlsx");
  make("badxml", "bad.xlsx");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // cases run.
  std::ofstream(path("notzip.xlsx")) << "plain text";
  // The explicit length covers 8 leading bytes and 13 characters of text.
  std::ofstream(path("encrypted.xlsx")) << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and the rest", 21);
  SetData one{meta("One"), {batch({{"n", ints({1})}})}};
  SetData two{meta("Two"), {batch({{"n", ints({1, 2})}})}};
  SetData zero{meta("Zero"), {batch({{"n", ints({})}})}};
  SetData totals{meta("Sum", std::nullopt, std::nullopt, R"({"n": {"total": "sum"}})"), {batch({{"n", ints({1})}})}};
  SetData data_named{meta("Data"), {batch({{"n", ints({1})}})}};
  SetData formula{meta("F", std::nullopt, std::nullopt, R"({"m": {"formula": "={n}+1"}})"),
                  {batch({{"n", ints({1})}, {"m", ints({2})}})}};
  // The limit cases rest on arithmetic. A header on row 1048575 leaves one row for two values.
  // 1048570 values from A1 without a header insert 1048569 rows, which would move row 10 to
  // 1048579, past 1048576. Results are counted from 1, so index 0 finds nothing.
  const struct {
    const char* name;
    Json payload;
    std::vector<SetData> sets;
    std::string error;
  } cases[] = {
      {"file missing", Json::object(), {one}, "invalid template payload: member `file` is missing"},
      {"bindings null", Json{{"file", templ}, {"bindings", nullptr}}, {one},
       "invalid template payload: member `bindings` must be an array"},
      {"value not text", Json{{"file", templ}, {"values", {{"Data!A1", 3}}}}, {one},
       "invalid template payload: member `values`: `Data!A1` must be a string"},
      {"float index", payload(templ, R"([{"sheet": "Data", "result_index": 1.0}])"), {one},
       "invalid template payload: binding 1: member `result_index` must be a non-negative integer"},
      {"short array", payload(templ, R"([["Data"]])"), {one},
       "invalid template payload: binding 1 as an array must hold 9 members"},
      {"not a zip", Json{{"file", path("notzip.xlsx")}}, {one},
       fmt::format("can't open template {}: it isn't an XLSX workbook (not a zip archive)", path("notzip.xlsx"))},
      {"encrypted", Json{{"file", path("encrypted.xlsx")}}, {one},
       fmt::format("can't open template {}: the workbook is encrypted or in the old binary format; save it as an "
                   "unprotected .xlsx workbook", path("encrypted.xlsx"))},
      {"missing file", Json{{"file", path("nope.xlsx")}}, {one},
       fmt::format("can't open template {}: the file doesn't exist", path("nope.xlsx"))},
      {"strict", Json{{"file", path("strict.xlsx")}}, {one},
       fmt::format("can't open template {}: it is saved as Strict Open XML; save it as an Excel Workbook (.xlsx) instead",
                   path("strict.xlsx"))},
      {"malformed", Json{{"file", path("bad.xlsx")}}, {one},
       fmt::format("can't open template {}: part `xl/worksheets/sheet1.xml` isn't valid XML: Error parsing element attribute "
                   "at byte 441", path("bad.xlsx"))},
      {"total", Json{{"file", templ}}, {totals},
       "sheet `Sum`: column `n` has a `total`, which templates don't take: put the totals row in the template under "
       "the block (a `SUM` ending on the block's row is extended over every inserted row)"},
      {"no sheet", payload(templ, R"([{"sheet": "data", "cell": "A1", "value": "x"}])"), {one},
       "the template has no sheet `data` (sheets: Data, Summary, Other)"},
      {"bad cell", payload(templ, R"([{"sheet": "Data", "cell": "A0", "value": "x"}])"), {one},
       "invalid cell `A0`"},
      {"no result set", payload(templ, R"([{"sheet": "Data", "cell": "A1", "query": "q_x", "column": "n"}])"), {one},
       "template binding on `Data` uses query `q_x` result 1, which didn't return a result set"},
      {"result index 0", payload(templ, R"([{"sheet": "Data", "query": "q_One", "result_index": 0}])"), {one},
       "template binding on `Data` uses query `q_One` result 0, which didn't return a result set"},
      {"no column", payload(templ, R"([{"sheet": "Data", "cell": "A1", "query": "q_One", "column": "m"}])"), {one},
       "`q_One` has no column `m` (it has: n)"},
      {"two rows", payload(templ, R"([{"sheet": "Data", "cell": "A1", "query": "q_Two", "column": "n"}])"), {two},
       "the single-cell binding Data!A1 reads one row of `q_Two`, but it returned 2 rows"},
      {"zero rows", payload(templ, R"([{"sheet": "Data", "cell": "A1", "query": "q_Zero", "column": "n"}])"), {zero},
       "the single-cell binding Data!A1 reads one row of `q_Zero`, but it returned 0 rows"},
      {"bad anchor", payload(templ, R"([{"sheet": "Data", "query": "q_One", "anchor": "1A"}])"), {one},
       "invalid anchor `1A`"},
      {"block column", payload(templ, R"([{"sheet": "Data", "query": "q_One", "columns": ["m"]}])"), {one},
       "template block on `Data`: `q_One` has no column `m` (it has: n)"},
      {"block too long", payload(templ, R"([{"sheet": "Data", "query": "q_Two", "anchor": "A1048575"}])"), {two},
       "template block on `Data` at A1048575: 2 rows don't fit on the sheet (template blocks never split)"},
      {"content pushed off", payload(templ, R"([{"sheet": "Data", "query": "q_Two", "anchor": "A1", "header": false}])"),
       {SetData{meta("Two"), {batch({{"n", ints(std::vector<std::optional<int64_t>>(1048570, 1))}})}}},
       "template block on `Data` at A1: inserting 1048569 rows under row 1 would push row 10 past the sheet's last row "
       "1048576"},
      {"past XFD", payload(templ, R"([{"sheet": "Data", "query": "q_Two", "anchor": "XFD1"}])"),
       {SetData{meta("Two"), {batch({{"n", ints({1})}, {"m", ints({2})}})}}},
       "template block on `Data` at XFD1: its 2 columns run past the sheet's last column XFD"},
      {"same row", payload(templ, R"([{"sheet": "Data", "query": "q_One", "anchor": "A5"},
                                      {"sheet": "Data", "query": "q_Two", "anchor": "E5"}])"), {one, two},
       "template blocks of `q_One` and `q_Two` on `Data` are both anchored on row 5, and the second one's rows would "
       "split the first one's table; anchor them on different rows"},
      {"unplaced", payload(templ, R"([{"sheet": "Data", "query": "q_F", "columns": ["m"]}])"), {formula},
       "template block on `Data`: column `m`'s formula refers to `n`, which the block doesn't place (it places: m)"},
      {"sheet taken", Json{{"file", templ}}, {data_named},
       "can't add sheet `Data`: the workbook already has a sheet named `Data` (sheet names ignore case)"},
  };
  // The cases share one output name, so a file left behind by a refused fill would also fail the
  // cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = write("{}", c.sets, "out.xlsx", nullptr, c.payload);
    // Ends the test if a fill unexpectedly succeeds, because the next line dereferences the error.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, c.error);
    EXPECT_FALSE(std::filesystem::exists(path("out.xlsx")));
  }
}

}  // namespace
}  // namespace karvo::test
