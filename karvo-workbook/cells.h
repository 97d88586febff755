// The values a workbook sheet holds, as readers hand them out: text, numbers,
// booleans, date-times and error values at zero-based positions. Values
// only: no formulas, formats or layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace karvo_workbook {

/// A number shown through a date or time format; none when it isn't a calendar
/// date and time (negative, 29 February 1900, beyond year 9999).
struct DateTimeCell {
  std::optional<std::chrono::sys_seconds> value;
};

/// An error value such as #DIV/0!: "Div0", "NA", "Name", "Null", "Num", "Ref",
/// "Value" or "GettingData".
struct ErrorCell {
  std::string kind;
};

/// Text, integer, floating-point number, boolean, date-time or error.
using CellValue = std::variant<std::string, std::int64_t, double, bool, DateTimeCell, ErrorCell>;

struct SheetCell {
  /// Zero-based position in the sheet.
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  CellValue value;
};

struct Sheet {
  /// Cells that hold a value (empty texts left out), ordered by row, then column.
  std::vector<SheetCell> cells;
};

}  // namespace karvo_workbook
