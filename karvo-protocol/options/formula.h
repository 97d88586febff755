// Column formulas and totals of spreadsheet output: "={price}*{qty}" refers to
// cells on the same row, "=SUM({amount:*})" to a whole column, "{{" and "}}"
// are literal braces. It parses and checks; it never checks that the columns
// exist (the writer does). Errors are fragments such as "has an unclosed `{`".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_protocol::options {

struct FormulaPart {
  enum class Kind {
    Literal,  // formula text, copied unchanged
    Cell,     // the cell of the named column on the same row
    Column,   // the named column's whole data range
  };
  Kind kind;
  std::string text;  // the literal text, or the column name
  bool operator==(const FormulaPart&) const = default;
};

/// A total name and the spreadsheet function that computes it.
struct Total {
  std::string_view name;
  std::string_view function;
};

inline constexpr std::array<Total, 5> kTotals = {{
    {"sum", "SUM"},
    {"average", "AVERAGE"},
    {"count", "COUNTA"},
    {"min", "MIN"},
    {"max", "MAX"},
}};

/// The parts start with a Literal beginning with "="; two Literals never follow each other.
karvo::Result<std::vector<FormulaPart>> parse_formula(std::string_view text);

/// A formula for a data row: whole-column references are refused.
karvo::Result<std::vector<FormulaPart>> check_row_formula(std::string_view text);

/// A total: one of the kTotals names, or a formula without same-row cell references.
karvo::Result<void> check_total(std::string_view text);

}  // namespace karvo_protocol::options
