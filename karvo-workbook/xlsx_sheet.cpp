// One XLSX worksheet's cells. A cell without an `r` reference follows the one
// before it, as producers that leave references out intend; a reference past
// the format's limits or a shared-string index out of range is damage, and
// reported as such rather than read as some other cell.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "karvo-workbook/date_format.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxCols = 16384;

struct ErrorName {
  std::string_view shown;
  std::string_view kind;
};
constexpr std::array<ErrorName, 8> kErrorNames = {{{"#DIV/0!", "Div0"},
                                                   {"#N/A", "NA"},
                                                   {"#NAME?", "Name"},
                                                   {"#NULL!", "Null"},
                                                   {"#NUM!", "Num"},
                                                   {"#REF!", "Ref"},
                                                   {"#VALUE!", "Value"},
                                                   {"#GETTING_DATA", "GettingData"}}};

// Both numbers count from zero, while references and row numbers in the file count from one.
struct Position {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

/// "B3" -> row 2, column 1; none when the text isn't a reference inside the sheet limits.
std::optional<Position> parse_reference(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  // Letters form a base-26 number with digits 1 to 26: `AA` is 1 * 26 + 1 = 27, and `XFD` is
  // 16384, the last column allowed. Stopping once the limit is passed keeps a long run of letters
  // from overflowing; the row loop does the same with its digits.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= kMaxCols)
    col = col * 26 + (ref[i++] - 'A' + 1);
  std::uint64_t row = 0;
  const std::size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row <= kMaxRows)
    row = row * 10 + (ref[i++] - '0');
  // Letters, then digits, must make up the entire text, so `B`, `3`, `b3` and `$B$3` are refused.
  // Row 0 is refused as well, since subtracting one below would wrap around.
  if (digits == 0 || i == digits || i != ref.size() || col > kMaxCols || row == 0 ||
      row > kMaxRows) {
    return std::nullopt;
  }
  return Position{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

// Reads one sheet and is then spent, because `read` moves the collected cells out. It keeps only a
// reference to the book, which must outlive it.
class SheetReader {
 public:
  explicit SheetReader(const XlsxBook& book) : book_(book) {}

  karvo::Result<Sheet> read(const pugi::xml_node& sheet_data) {
    std::uint32_t next_row = 0;
    for (pugi::xml_node row : sheet_data.children()) {
      if (local_name(row.name()) != "row") continue;
      // `next_row` holds the number of the last row read, so a row without `r` gets the one after
      // it: following row 5 it becomes 6. An `r` that isn't a number reads as 0 and is refused
      // below.
      const unsigned row_number = row.attribute("r").as_uint(next_row + 1);
      if (row_number == 0 || row_number > kMaxRows) {
        return karvo::fail(
            fmt::format("the workbook has a row numbered `{}`", row.attribute("r").value()));
      }
      auto done = read_row(row, row_number - 1);
      if (!done) return karvo::fail(std::move(done.error()));
      next_row = row_number;
    }
    // Rows and cells may stand in any order in the file, but the result is ordered by row, then
    // column. Being stable, the sort leaves cells with the same position in file order.
    std::stable_sort(sheet_.cells.begin(), sheet_.cells.end(),
                     [](const SheetCell& a, const SheetCell& b) {
                       return a.row != b.row ? a.row < b.row : a.col < b.col;
                     });
    return std::move(sheet_);
  }

 private:
  karvo::Result<void> read_row(const pugi::xml_node& row, std::uint32_t row_index) {
    std::uint32_t next_col = 0;
    for (pugi::xml_node cell : row.children()) {
      if (local_name(cell.name()) != "c") continue;
      Position position{row_index, next_col};
      // A cell's own reference sets both its row and its column, overriding the enclosing row's
      // number.
      if (const char* ref = cell.attribute("r").value(); *ref != '\0') {
        auto parsed = parse_reference(ref);
        if (!parsed) return karvo::fail(fmt::format("the workbook has a cell at `{}`", ref));
        position = *parsed;
      }
      // Parsed references are already within the limits, so this catches a cell without one that
      // follows the last column.
      if (position.col >= kMaxCols)
        return karvo::fail("the workbook has a cell beyond its last column");
      // The column advances before the value is looked at, so an empty cell still takes up its
      // place: after an empty `B3`, a cell without a reference lands in column C.
      next_col = position.col + 1;
      auto value = cell_value(cell);
      if (!value) return karvo::fail(std::move(value.error()));
      // The outer result tells of failure, the inner optional of an empty cell. Empty cells aren't
      // stored, so the sheet's list has gaps.
      if (*value) sheet_.cells.push_back({position.row, position.col, std::move(**value)});
    }
    return {};
  }

  /// The cell's value; none for an empty cell.
  karvo::Result<std::optional<CellValue>> cell_value(const pugi::xml_node& cell) const {
    const std::string_view type = cell.attribute("t").value();
    pugi::xml_node v_node;
    pugi::xml_node inline_node;
    for (pugi::xml_node child : cell.children()) {
      if (local_name(child.name()) == "v") v_node = child;
      if (local_name(child.name()) == "is") inline_node = child;
    }
    const std::string v = v_node.text().get();
    if (type == "inlineStr") return text_value(rich_text(inline_node));
    if (type == "s") {
      // A cell with no `v` gets the largest index, which the range check then reports as damage
      // instead of reading string 0.
      const unsigned index = v_node.text().as_uint(UINT32_MAX);
      if (index >= book_.shared_strings.size()) {
        return karvo::fail(
            fmt::format("the workbook refers to shared string `{}`, which it doesn't have", v));
      }
      return text_value(book_.shared_strings[index]);
    }
    if (type == "str" || type == "d") return text_value(v);
    // This has to come before the number case, because parsing an empty text as a number would
    // fail the sheet. Text types are settled above, where `text_value` turns empty text into no
    // cell.
    if (v.empty()) return std::optional<CellValue>();
    if (type == "b") return std::optional<CellValue>(v == "1" || v == "true");
    if (type == "e") return std::optional<CellValue>(error_value(v));
    // Cells with no type, or one not handled above, are read as numbers. A missing `s` means style
    // 0.
    return number_value(v, cell.attribute("s").as_uint(0));
  }

  static std::optional<CellValue> text_value(std::string text) {
    if (text.empty()) return std::nullopt;
    return CellValue(std::move(text));
  }

  static CellValue error_value(std::string_view shown) {
    for (const ErrorName& name : kErrorNames) {
      if (name.shown == shown) return ErrorCell{std::string(name.kind)};
    }
    // An error that isn't in the table keeps its shown text as its kind.
    return ErrorCell{std::string(shown)};
  }

  karvo::Result<std::optional<CellValue>> number_value(const std::string& text,
                                                       unsigned style) const {
    double number = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(begin, end, number);
    // The whole text must be a number: `12abc` stops early and is refused, as is a value too large
    // for a double. `from_chars` ignores the locale, so the decimal separator is always a point.
    if (ec != std::errc() || stop != end) {
      return karvo::fail(fmt::format("the workbook holds `{}` where a number belongs", text));
    }
    // A style index past the list, as in a workbook without styles, leaves the value a plain
    // number.
    if (style < book_.date_styles.size() && book_.date_styles[style]) {
      return std::optional<CellValue>(DateTimeCell{serial_to_time(number, book_.date1904)});
    }
    return std::optional<CellValue>(number);
  }

  const XlsxBook& book_;
  Sheet sheet_;
};

}  // namespace

karvo::Result<Sheet> read_xlsx_sheet(const std::filesystem::path& file, const std::string& part) {
  auto book = open_xlsx_book(file);
  if (!book) return karvo::fail(std::move(book.error()));
  auto document = parse_part(book->zip, part);
  if (!document) return karvo::fail(std::move(document.error()));
  // If the worksheet has no `sheetData`, this stays an empty node and the result is a sheet
  // without cells.
  pugi::xml_node sheet_data;
  for (pugi::xml_node child : document->document_element().children()) {
    if (local_name(child.name()) == "sheetData") sheet_data = child;
  }
  return SheetReader(*book).read(sheet_data);
}

}  // namespace karvo_workbook
