/*
 * Checks how formulas are split, which ones are refused, and the exact wording of the errors.
 * Tables of formulas drive the parser directly, and the tests for row formulas and totals then
 * cover the rules added on top of it. Short builders create the expected parts, which are compared
 * as whole vectors, so order and merging of literals count too.
 */
#include "karvo-protocol/options/formula.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvo_protocol::options {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormulaPart. Without it a failed comparison would print the parts in a far less readable form.
void PrintTo(const FormulaPart& part, std::ostream* out) {
  const char* kind = part.kind == FormulaPart::Kind::Literal ? "Literal"
                     : part.kind == FormulaPart::Kind::Cell  ? "Cell"
                                                             : "Column";
  *out << kind << "(" << part.text << ")";
}

}  // namespace karvo_protocol::options

namespace {

using karvo_protocol::options::check_row_formula;
using karvo_protocol::options::check_total;
using karvo_protocol::options::FormulaPart;
using karvo_protocol::options::parse_formula;
using Kind = FormulaPart::Kind;

FormulaPart literal(const char* text) { return {Kind::Literal, text}; }
FormulaPart cell(const char* name) { return {Kind::Cell, name}; }
FormulaPart column(const char* name) { return {Kind::Column, name}; }

TEST(ParseFormula, SplitsLiteralsAndReferences) {
  const struct {
    const char* formula;
    std::vector<FormulaPart> expected;
  } cases[] = {
      {"=sum", {literal("=sum")}},
      {"={a}*{ b }", {literal("="), cell("a"), literal("*"), cell("b")}},
      {"={{x}}", {literal("={x}")}},
      {"={a:*}", {literal("="), column("a")}},
      {"=SUM({ net amount :*})", {literal("=SUM("), column("net amount"), literal(")")}},
      {"={a:* }", {literal("="), cell("a:*")}},  // the suffix must close the reference
      {"={a}{b}", {literal("="), cell("a"), cell("b")}},
      {"={{{a}}}", {literal("={"), cell("a"), literal("}")}},
      {"={\u00a0pr\u00e9x\u00a0}", {literal("="), cell("pr\u00e9x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const auto parts = parse_formula(c.formula);
    // The assertion must come before the dereference below, which needs a value. It also ends the
    // test at the first formula that fails to parse.
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(*parts, c.expected);
  }
}

// In "={a}}" the first "}" closes the reference and the second is left alone, hence the
// unmatched-brace error. " =1" fails because leading space is not trimmed.
TEST(ParseFormula, ReportsMalformedFormulas) {
  const struct {
    const char* formula;
    const char* error;
  } cases[] = {
      {"a+1", "must start with `=`"},
      {"", "must start with `=`"},
      {" =1", "must start with `=`"},
      {"=}", "has a `}` without a matching `{` (write `}}` for a literal brace)"},
      {"={a}}", "has a `}` without a matching `{` (write `}}` for a literal brace)"},
      {"={a", "has an unclosed `{`"},
      {"={", "has an unclosed `{`"},
      {"={a{b}", "has a `{` inside `{ }`"},
      {"={}", "has an empty `{}` reference"},
      {"={  }", "has an empty `{}` reference"},
      {"={ :*}", "has an empty `{}` reference"},
      {"={:*}", "has an empty `{}` reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const auto parts = parse_formula(c.formula);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error(), c.error);
  }
}

TEST(CheckRowFormula, RefusesWholeColumns) {
  const auto good = check_row_formula("={price}*{qty}");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, (std::vector{literal("="), cell("price"), literal("*"), cell("qty")}));

  // Two whole columns are present, but the message names `price`, the first one met.
  const auto bad = check_row_formula("={price}/SUM({price:*})+{amount:*}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "uses `{price:*}`, a whole column, which only a `total` can use; a row formula "
            "refers to cells on its own row, like `{price}`");

  // A syntax error must come through with the parser's own text, not the row rule's.
  const auto broken = check_row_formula("={price");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "has an unclosed `{`");
}

// Covers the five names, column formulas and a formula with no reference at all.
TEST(CheckTotal, AcceptsNamesAndColumnFormulas) {
  for (const char* total : {"sum", "average", "count", "min", "max", "=SUM({amount:*})",
                            "=MAX({a:*})-MIN({a:*})", "=1"}) {
    SCOPED_TRACE(total);
    const auto result = check_total(total);
    EXPECT_TRUE(result) << result.error();
  }
}

TEST(CheckTotal, ReportsBadTotals) {
  const char* const kOneOf =
      "must be one of `sum`, `average`, `count`, `min`, `max` or a formula starting with `=`";
  const struct {
    const char* total;
    const char* error;
  } cases[] = {
      {"Sum", kOneOf},
      {"", kOneOf},
      {" sum", kOneOf},
      {"total", kOneOf},
      {"={amount}*2",
       "uses `{amount}`, a cell on the same row, which a totals row doesn't have; use "
       "`{amount:*}` for the whole column"},
      {"=SUM({amount:*)", "has an unclosed `{`"},
  };
  // A text that starts with "=" gets a formula error instead of the list of names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const auto result = check_total(c.total);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
