// Cell references inside formula text, for editors that move cells: find
// them, move them when rows are inserted, translate relative ones for a
// shared formula's other cells. Text inside string literals and references
// into other workbooks ("[1]Data!A1", "'[Book.xlsx]Data'!A1") are never
// touched. Rows and columns count from 1, as on the sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvo_workbook::formula {

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

/// One corner of an area; 0 for the part a whole-row or whole-column area lacks.
struct Corner {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  bool row_absolute = false;
  bool column_absolute = false;
  friend bool operator==(const Corner&, const Corner&) = default;
};

/// A1, A1:B2, 3:5 or C:D.
struct Area {
  enum class Kind { Cell, Range, Rows, Columns };
  Kind kind = Kind::Cell;
  Corner first;
  Corner last;  // equal to first for a cell
  friend bool operator==(const Area&, const Area&) = default;
};

struct Reference {
  std::size_t begin = 0;          // where the sheet prefix, or the address, starts
  std::size_t address_begin = 0;  // after the "!"
  std::size_t end = 0;
  /// The sheet name without quotes, doubled apostrophes made single; none without a prefix.
  std::optional<std::string> sheet;
  bool external = false;  // into another workbook
  Area area;
};

/// Every reference in `formula`, left to right.
std::vector<Reference> find_references(std::string_view formula);

/// Byte spans [begin, end) of string literals and of references into other
/// workbooks: text that no rewrite may change.
std::vector<std::pair<std::size_t, std::size_t>> protected_spans(std::string_view formula);

/// "$A$1", "B2:C3", "3:5", "C:D".
std::string format_area(const Area& area);

/// Letters of a 1-based column: 1 is A, 16384 is XFD.
std::string column_letters(std::uint32_t column);

/// Whether `sheet` (a prefix as Reference::sheet gives it; none for no
/// prefix) names the sheet whose rows move.
using SheetTest = std::function<bool(const std::optional<std::string>& sheet)>;

/// The formula with every reference on a moving sheet below `after_row` moved
/// down by `count` rows (ranges corner by corner, absolute or not); a corner
/// pushed past the last row makes the reference #REF!.
std::string shift_rows(std::string_view formula, const SheetTest& moves, std::uint32_t after_row,
                       std::uint32_t count);

/// The formula of a shared formula's cell `rows` below and `columns` right of
/// its first cell: relative parts move, absolute ones stay.
std::string translate(std::string_view formula, std::int64_t rows, std::int64_t columns);

/// A range list ("A1:B2 D4") with every row below `after_row` moved down.
std::string shift_area_list(std::string_view list, std::uint32_t after_row, std::uint32_t count);

}  // namespace karvo_workbook::formula
