// Reading workbooks: the sheet names and the cells of one sheet of an XLSX
// (karvo-workbook's reader) or XLS (libfreexl) file. Values only: no
// formulas, formats or layout. Workbooks are outside input: every zip entry
// is read under a size cap and every failure is an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-workbook/cells.h"
#include "karvo-workbook/date_format.h"

namespace karvo_core::workbook {

using karvo_workbook::CellValue;
using karvo_workbook::DateTimeCell;
using karvo_workbook::ErrorCell;
using karvo_workbook::Sheet;
using karvo_workbook::SheetCell;
using karvo_workbook::serial_to_time;
using karvo_workbook::is_date_format;

enum class Kind : std::uint8_t { Xlsx, Xls };

class Workbook {
 public:
  /// Opens by extension: `.xls` through libfreexl, anything else as XLSX.
  static karvo::Result<Workbook> open(const std::filesystem::path& file);

  /// In workbook order.
  const std::vector<std::string>& sheet_names() const { return names_; }
  /// The sheet of that exact name; an error when there is none or it can't be read.
  karvo::Result<Sheet> read_sheet(std::string_view name) const;

 private:
  Workbook(Kind kind, std::filesystem::path file, std::vector<std::string> names,
           std::vector<std::string> parts)
      : kind_(kind), file_(std::move(file)), names_(std::move(names)), parts_(std::move(parts)) {}

  Kind kind_;
  std::filesystem::path file_;
  std::vector<std::string> names_;
  /// XLSX: the zip entry of each sheet, parallel to names_.
  std::vector<std::string> parts_;
};

}  // namespace karvo_core::workbook
