// Styled cells of a plain workbook through libxlsxwriter: one shared cell
// format per distinct number-format text, the bold header format and the
// bold, top-bordered totals formats. Formats belong to the workbook and live
// as long as it does; errors are libxlsxwriter's own texts.
#pragma once

#include <xlsxwriter.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "plugins/xlsx/cells.h"
#include "plugins/xlsx/formats.h"

namespace karvo_plugin_xlsx::cells {

struct ColumnStyle {
  lxw_format* format;
  bool explicit_format;  // from the column's own `format`, not a date or time default
};

inline constexpr std::size_t kMaxCellCharacters = 32767;

/// A libxlsxwriter error as a message: "worksheet row or column index out of range".
std::string writer_error(lxw_error error);

class CellWriter {
 public:
  explicit CellWriter(lxw_workbook* workbook) : workbook_(workbook) {}

  lxw_format* header_format();
  /// One style per column; none for a column without a number format.
  std::vector<std::optional<ColumnStyle>> formats(const std::vector<formats::ColumnFormat>& columns);
  lxw_format* totals_format(const std::optional<std::string>& number_format);

  /// One cell; with a formula, the formula with `value` as its cached result.
  karvo::Result<void> write(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                            const std::optional<Excel>& value, karvo_arrow::TypeId type, std::string_view name,
                            const std::optional<ColumnStyle>& style, const std::string* formula, LossyCounts& counts);
  /// A text cell that is never counted: headers and the totals label.
  karvo::Result<void> write_text(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                 const std::string& text, lxw_format* format);
  karvo::Result<void> write_formula(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                    const std::string& formula, const std::string& result, lxw_format* format);
  karvo::Result<void> write_blank(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column, lxw_format* format);

 private:
  lxw_workbook* workbook_;
  lxw_format* header_ = nullptr;
  std::map<std::string, lxw_format*, std::less<>> by_number_format_;
  std::map<std::optional<std::string>, lxw_format*> totals_;
  std::string scratch_;
};

}  // namespace karvo_plugin_xlsx::cells
