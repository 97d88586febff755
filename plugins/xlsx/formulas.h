// Column formulas and totals of one result set: read from the column options
// (a result set's own entry first, then the plugin option's), checked against
// the columns the query returns, and rendered into A1 formulas such as
// "=B5*C5" or "=SUM(C2:C101)". Acc keeps a sheet's running totals, whose
// results the totals row caches as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "karvo-protocol/msg/records.h"
#include "karvo-protocol/options/formula.h"
#include "plugins/xlsx/cells.h"

namespace karvo_plugin_xlsx::formulas {

using Parts = std::vector<karvo_protocol::options::FormulaPart>;

/// In the order of karvo_protocol::options::kTotals: sum, average, count, min, max.
enum class TotalKind { Sum, Average, Count, Min, Max };

/// A keyword total (`kind`), or a formula of whole-column references (`parts`).
struct Total {
  std::optional<TotalKind> kind;
  Parts parts;
  friend bool operator==(const Total&, const Total&) = default;
};

/// The Excel function of a kind ("SUM", ..., "COUNTA" for count).
std::string_view function_name(TotalKind kind);

struct SetFormulas {
  std::vector<std::optional<Parts>> formulas;  // one per field
  std::vector<std::optional<Total>> totals;    // one per field

  static karvo::Result<SetFormulas> resolve(const karvo_protocol::msg::ResultSetMeta& set,
                                            const karvo_protocol::msg::ColumnOptionsMap& plugin_columns,
                                            const std::vector<karvo_arrow::Field>& fields);
  bool has_totals() const;
};

/// The formula text; the i-th name sits in sheet column `first_column` + i,
/// rows are 0-based. Fails with the name of a reference `names` lacks.
karvo::Result<std::string, std::string> render(const Parts& parts, const std::vector<std::string>& names,
                                              std::uint32_t first_column, std::uint32_t row,
                                              std::uint32_t first_row, std::uint32_t last_row);

/// Letters of a 0-based column: 0 is A, 16383 is XFD.
std::string col_letters(std::uint32_t column);

/// The shortest text that reads back as `value`, never with an exponent, no
/// fraction when whole: 45292, 0.5, -3.25, 1000000000000000000000.
std::string number_text(double value);

/// The cached result of a formula cell whose own value is `value`.
std::string cached(const std::optional<cells::Excel>& value);

/// Running totals of one column on one sheet.
struct Acc {
  std::uint64_t count = 0;
  std::uint64_t numeric = 0;
  double sum = 0;
  double min = 0;
  double max = 0;

  void add(const std::optional<cells::Excel>& value);
  std::string result(TotalKind kind) const;
};

}  // namespace karvo_plugin_xlsx::formulas
