// Reading workbooks: the sheet names and the cells of one sheet of an XLSX
// (our own reader on libzip and pugixml) or XLS (libfreexl) file. Values
// only: no formulas, formats or layout. Workbooks are outside input: every
// zip entry is read under a size cap and every failure is an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_core::workbook {

/// Largest uncompressed size of one XLSX part.
constexpr std::uint64_t kMaxPartBytes = 128ull * 1024 * 1024;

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

/// The date and time of a workbook serial day number (fractions of a second dropped).
std::optional<std::chrono::sys_seconds> serial_to_time(double serial, bool date1904);

/// Whether a number format code shows dates or times (not elapsed durations).
bool is_date_format(std::string_view code);

}  // namespace karvo_core::workbook
