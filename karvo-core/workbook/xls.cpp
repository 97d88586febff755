// XLS through libfreexl, which hands back dates already as text; those are
// parsed back into date-times so both formats give the same cells.
#include <fmt/format.h>
#include <freexl.h>

#include <memory>

#include "karvo-core/workbook/readers.h"

namespace karvo_core::workbook {
namespace {

struct FreexlCloser {
  void operator()(const void* handle) const { freexl_close(handle); }
};
using Handle = std::unique_ptr<const void, FreexlCloser>;

// The CFBF codes concern the container around the workbook, so they are reported as a wrong file
// type; a code without its own text keeps its number in the message.
std::string freexl_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file does not exist or can't be opened";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      return "not an XLS workbook";
    case FREEXL_CRAFTED_FILE:
      return "the file is corrupted";
    default:
      return fmt::format("the file is damaged (freexl error {})", code);
  }
}

karvo::Result<Handle> open_handle(const std::filesystem::path& file) {
  const void* raw = nullptr;
  const int code = freexl_open(file.c_str(), &raw);
  // Taken over before the code is checked, so a handle that came with an error is closed too; a
  // null one is skipped by unique_ptr.
  Handle handle(raw);
  if (code != FREEXL_OK) {
    return karvo::fail(
        fmt::format("cannot open `{}` as an XLS workbook: {}", file.string(), freexl_text(code)));
  }
  unsigned int password = 0;
  if (freexl_get_info(handle.get(), FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
      password == FREEXL_BIFF_OBFUSCATED) {
    return karvo::fail(fmt::format("cannot open `{}` as an XLS workbook: it is password-protected",
                                   file.string()));
  }
  return handle;
}

/// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" (a time on the first day).
std::optional<std::chrono::sys_seconds> parse_freexl_time(std::string_view text) {
  namespace chr = std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string copy(text);
  // Three numbers are enough, so a bare date keeps midnight. "06:30:00" stops this scan at the
  // first colon with a count of 1, having written only y, and h, mi and s are still untouched for
  // the next scan.
  if (std::sscanf(copy.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 3) {
    const chr::year_month_day date{chr::year(y), chr::month(static_cast<unsigned>(mo)),
                                   chr::day(static_cast<unsigned>(d))};
    // Without this, 2024-02-30 would roll over to 1 March in the sys_days conversion.
    if (!date.ok()) return std::nullopt;
    return chr::sys_days(date) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s);
  }
  if (std::sscanf(copy.c_str(), "%d:%d:%d", &h, &mi, &s) == 3) {
    return serial_to_time(0, false).value() + chr::hours(h) + chr::minutes(mi) + chr::seconds(s);
  }
  return std::nullopt;
}

// nullopt means that the sheet gets no cell here, as for empty text or an unlisted type. A date
// whose text can't be parsed still yields a DateTimeCell, one without a time, so the cell isn't
// lost.
std::optional<CellValue> xls_value(const FreeXL_CellValue& cell) {
  switch (cell.type) {
    case FREEXL_CELL_INT:
      return CellValue(static_cast<std::int64_t>(cell.value.int_value));
    case FREEXL_CELL_DOUBLE:
      return CellValue(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      if (cell.value.text_value == nullptr || *cell.value.text_value == '\0') return std::nullopt;
      return CellValue(std::string(cell.value.text_value));
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return CellValue(
          DateTimeCell{parse_freexl_time(cell.value.text_value ? cell.value.text_value : "")});
    default:
      return std::nullopt;
  }
}

}  // namespace

karvo::Result<SheetList> list_xls_sheets(const std::filesystem::path& file) {
  auto handle = open_handle(file);
  if (!handle) return karvo::fail(std::move(handle.error()));
  unsigned int count = 0;
  if (const int code = freexl_get_info(handle->get(), FREEXL_BIFF_SHEET_COUNT, &count);
      code != FREEXL_OK) {
    return karvo::fail(
        fmt::format("cannot list the sheets of `{}`: {}", file.string(), freexl_text(code)));
  }
  SheetList list;
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = nullptr;
    const int code =
        freexl_get_worksheet_name(handle->get(), static_cast<unsigned short>(i), &name);
    if (code != FREEXL_OK) {
      return karvo::fail(
          fmt::format("cannot list the sheets of `{}`: {}", file.string(), freexl_text(code)));
    }
    // A nameless sheet still gets an entry, since the position in this list is the index
    // read_xls_sheet later hands to libfreexl.
    list.names.emplace_back(name ? name : "");
  }
  return list;
}

karvo::Result<Sheet> read_xls_sheet(const std::filesystem::path& file, std::size_t index) {
  auto handle = open_handle(file);
  if (!handle) return karvo::fail(std::move(handle.error()));
  unsigned int rows = 0;
  unsigned short cols = 0;
  // libfreexl reads from the selected sheet, so this must come before the dimensions and the
  // cells. The handle is freshly opened on each call, and no selection carries over.
  int code = freexl_select_active_worksheet(handle->get(), static_cast<unsigned short>(index));
  if (code == FREEXL_OK) code = freexl_worksheet_dimensions(handle->get(), &rows, &cols);
  if (code != FREEXL_OK)
    return karvo::fail(
        fmt::format("cannot read a sheet of `{}`: {}", file.string(), freexl_text(code)));
  Sheet sheet;
  for (unsigned int row = 0; row < rows; ++row) {
    for (unsigned short col = 0; col < cols; ++col) {
      FreeXL_CellValue cell{};
      code = freexl_get_cell_value(handle->get(), row, col, &cell);
      if (code != FREEXL_OK) {
        return karvo::fail(
            fmt::format("cannot read a cell of `{}`: {}", file.string(), freexl_text(code)));
      }
      // Empty cells are left out, so positions come from row and col, both zero-based, and not
      // from the place in the vector. A 2 by 3 sheet with just its last cell filled gives one
      // entry at row 1, column 2.
      if (auto value = xls_value(cell)) sheet.cells.push_back({row, col, std::move(*value)});
    }
  }
  return sheet;
}

}  // namespace karvo_core::workbook
