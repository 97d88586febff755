// Spreadsheet lookups: the used range of one sheet, its first row as column
// names, and the cells' texts in the same forms the other formats give.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>

#include "karvo-core/lookups/formats.h"
#include "karvo-core/lookups/number_text.h"
#include "karvo-core/workbook/workbook.h"
#include "karvo-text/unicode.h"

namespace karvo_core::lookups {
namespace {

namespace wb = karvo_core::workbook;

/// Whole numbers below this magnitude read as integers (3, not 3.0).
constexpr double kWholeNumberLimit = 1e15;

/// The cell's text; none for no value, an error text for an error cell.
karvo::Result<std::optional<std::string>> cell_text(const wb::CellValue& value) {
  using Text = std::optional<std::string>;
  if (const auto* text = std::get_if<std::string>(&value)) return Text(*text);
  if (const auto* integer = std::get_if<std::int64_t>(&value))
    return Text(std::to_string(*integer));
  if (const auto* flag = std::get_if<bool>(&value)) return Text(*flag ? "true" : "false");
  if (const auto* number = std::get_if<double>(&value)) {
    // The limit also keeps the cast to int64 within range. NaN fails the first comparison and
    // infinity does too, so neither reaches the cast. 3.0 gives 3, while 2.5 goes on to
    // positional_text.
    if (std::fabs(*number) < kWholeNumberLimit && std::trunc(*number) == *number) {
      return Text(std::to_string(static_cast<std::int64_t>(*number)));
    }
    return Text(positional_text(*number));
  }
  if (const auto* date_time = std::get_if<wb::DateTimeCell>(&value)) {
    // A date cell without a value counts as blank, not as an error.
    if (!date_time->value) return Text();
    const auto day = std::chrono::floor<std::chrono::days>(*date_time->value);
    // Equal to its own day means midnight, so the time part is left out: 2024-03-02 00:00:00 gives
    // 2024-03-02.
    if (day == *date_time->value) return Text(fmt::format("{:%Y-%m-%d}", day));
    return Text(fmt::format("{:%Y-%m-%d %H:%M:%S}", *date_time->value));
  }
  return karvo::fail(fmt::format("cell error {}", std::get<wb::ErrorCell>(value).kind));
}

// The top left corner of the used cells. Both start at the maximum so that the first cell compared
// always replaces them.
struct Range {
  std::uint32_t first_row = UINT32_MAX;
  std::uint32_t first_col = UINT32_MAX;
};

// Stops at the first cell of another row, so the cells have to come sorted by row, with columns
// ascending inside the row.
karvo::Result<std::vector<std::string>> header_names(const wb::Sheet& sheet, const Range& range) {
  std::vector<std::string> names;
  for (const wb::SheetCell& cell : sheet.cells) {
    if (cell.row != range.first_row) break;
    auto text = cell_text(cell.value);
    if (!text) return karvo::fail(std::move(text.error()));
    // Growing to the cell's own position fills skipped columns with empty names: with first_col 2,
    // cells in columns 2 and 4 give three names, the middle one empty.
    names.resize(cell.col - range.first_col + 1);
    names.back() = std::string(karvo_text::unicode::trim(text->value_or("")));
  }
  while (!names.empty() && names.back().empty()) names.pop_back();
  return names;
}

karvo::Result<RawRows> sheet_rows(const wb::Sheet& sheet) {
  RawRows raw;
  if (sheet.cells.empty()) return raw;
  Range range;
  // All cells are scanned because a later row may start further left than the header does.
  for (const wb::SheetCell& cell : sheet.cells) {
    range.first_row = std::min(range.first_row, cell.row);
    range.first_col = std::min(range.first_col, cell.col);
  }
  auto names = header_names(sheet, range);
  if (!names) return karvo::fail(std::move(names.error()));
  raw.columns = std::move(*names);
  const std::size_t width = raw.columns.size();
  std::size_t i = 0;
  while (i < sheet.cells.size() && sheet.cells[i].row == range.first_row) ++i;
  while (i < sheet.cells.size()) {
    const std::uint32_t row = sheet.cells[i].row;
    // Rows count from 0 in the sheet data and from 1 in the label, so the label matches what a
    // spreadsheet program shows, even after blank rows were skipped.
    RawRow raw_row{fmt::format("row {}", row + 1), std::vector<std::optional<std::string>>(width)};
    bool any = false;
    for (; i < sheet.cells.size() && sheet.cells[i].row == row; ++i) {
      const wb::SheetCell& cell = sheet.cells[i];
      const std::size_t column = cell.col - range.first_col;
      // Skipped before its text is taken, so an error cell to the right of the last name doesn't
      // fail the read.
      if (column >= width) continue;
      auto text = cell_text(cell.value);
      if (!text) return karvo::fail(fmt::format("{}: {}", raw_row.label, text.error()));
      any = any || text->has_value();
      raw_row.values[column] = std::move(*text);
    }
    // A row without any value under the names is dropped. With six names, a row whose sole cell is
    // in column 7, counted from 0, leaves any false.
    if (any) raw.rows.push_back(std::move(raw_row));
  }
  return raw;
}

}  // namespace

karvo::Result<RawRows> read_workbook(const std::filesystem::path& file,
                                     const std::optional<std::string>& sheet) {
  auto book = wb::Workbook::open(file);
  if (!book) return karvo::fail(std::move(book.error()));
  const auto& names = book->sheet_names();
  std::string chosen;
  if (sheet) {
    // Checked before reading so that the error can list the sheets there are. The match is exact,
    // case included.
    if (std::find(names.begin(), names.end(), *sheet) == names.end()) {
      return karvo::fail(fmt::format("no sheet `{}` (sheets: {})", *sheet, fmt::join(names, ", ")));
    }
    chosen = *sheet;
  } else {
    if (names.empty()) return karvo::fail("the workbook has no sheets");
    chosen = names.front();
  }
  auto cells = book->read_sheet(chosen);
  if (!cells) return karvo::fail(std::move(cells.error()));
  return sheet_rows(*cells);
}

}  // namespace karvo_core::lookups
