/*
 * Runs short formulas through the rewriting functions and compares the complete result, so
 * characters that must stay are checked along with those that move. The table of shift cases puts
 * 4 rows under row 6: row 7 becomes 11, row 6 stays.
 */
#include "karvo-workbook/formula_refs.h"

#include <gtest/gtest.h>

namespace karvo_workbook::formula {
namespace {

TEST(ShiftRows, MovesReferencesBelowTheRowOnTheMovingSheet) {
  // A reference without a prefix counts as being on the moving sheet here.
  const SheetTest data = [](const std::optional<std::string>& sheet) { return !sheet || *sheet == "Data"; };
  const struct {
    const char* name;
    const char* formula;
    const char* shifted;
  } cases[] = {
      {"cell below", "C7*2", "C11*2"},
      {"cell on the row", "C6+C5", "C6+C5"},
      {"range corner by corner", "SUM(C6:C7)", "SUM(C6:C11)"},
      {"absolute", "$C$7+C$8+$C9", "$C$11+C$12+$C13"},
      {"whole rows", "SUM(7:9)", "SUM(11:13)"},
      {"whole columns stay", "SUM(C:C)", "SUM(C:C)"},
      {"own sheet by name", "Data!C7+'Data'!D8", "Data!C11+'Data'!D12"},
      {"other sheet", "Other!C7", "Other!C7"},
      {"string literal", "COUNTIF(A:A,\"C7\")&C7", "COUNTIF(A:A,\"C7\")&C11"},
      {"other workbook", "[1]Data!C7+'[Book.xlsx]Data'!C7", "[1]Data!C7+'[Book.xlsx]Data'!C7"},
      {"function names", "LOG10(C7)+ATAN2(1,2)", "LOG10(C11)+ATAN2(1,2)"},
      {"numbers", "1.5E+10+C7", "1.5E+10+C11"},
      {"structured reference", "SUM(Table1[Amount])+T7", "SUM(Table1[Amount])+T11"},
      {"past the last row", "A1048575", "#REF!"},
      {"quoted with apostrophe", "'It''s'!A9", "'It''s'!A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shift_rows(c.formula, data, 6, 4), c.shifted);
  }
  // The test receives the name with its doubled apostrophe made single. It demands a prefix, so
  // the bare A9 stays.
  const SheetTest quoted = [](const std::optional<std::string>& sheet) { return sheet && *sheet == "It's"; };
  EXPECT_EQ(shift_rows("'It''s'!A9+A9", quoted, 6, 1), "'It''s'!A10+A9");
}

TEST(Translate, MovesRelativePartsOnly) {
  // Three down and one right: A2 becomes B5, B$1 keeps its row, $C3 its column.
  EXPECT_EQ(translate("A2*$B$2+B$1+$C3", 3, 1), "B5*$B$2+C$1+$C6");
  // A1 moved up one would land on row 0, which turns the whole range into #REF!.
  EXPECT_EQ(translate("SUM(A1:A2)", -1, 0), "SUM(#REF!)");
  EXPECT_EQ(translate("\"A1\"&A1", 1, 0), "\"A1\"&A2");
}

TEST(ShiftAreaList, MovesEachRange) {
  // D5:D9 straddles row 6, so only its lower corner moves.
  EXPECT_EQ(shift_area_list("A1:B2 C7 D5:D9", 6, 2), "A1:B2 C9 D5:D11");
}

TEST(ProtectedSpans, CoverLiteralsAndOtherWorkbooks) {
  const std::string formula = "COUNTIF(A:A,\"C6:C6\")+[1]Data!C6:C6";
  const auto spans = protected_spans(formula);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(formula.substr(spans[0].first, spans[0].second - spans[0].first), "\"C6:C6\"");
  EXPECT_EQ(formula.substr(spans[1].first, spans[1].second - spans[1].first), "[1]Data!C6:C6");
}

}  // namespace
}  // namespace karvo_workbook::formula
