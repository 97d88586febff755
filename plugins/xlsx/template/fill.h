// Template mode of the spreadsheet plugin: the template workbook named by the
// request's payload is opened with the workbook reader-editor, every result
// set is read whole, value and single-cell bindings are written, blocks
// filled, unread result sets appended as sheets, and the workbook is saved at
// the request's path. Nothing is saved unless every step succeeded; the
// template file is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-protocol/plugin/plugin.h"
#include "karvo-text/pattern.h"
#include "karvo-workbook/workbook_editor.h"
#include "plugins/xlsx/cells.h"
#include "plugins/xlsx/formats.h"
#include "plugins/xlsx/formulas.h"
#include "plugins/xlsx/template/payload.h"

namespace karvo_plugin_xlsx::template_ {

/// One result set read whole: its normalized batches one after another.
struct Collected {
  std::string query;
  std::string name;
  std::uint64_t result_index = 1;
  std::vector<std::string> names;
  std::vector<karvo_arrow::RecordBatch> batches;
  std::uint64_t rows = 0;
  std::vector<formats::ColumnFormat> formats;
  std::vector<std::optional<formulas::Parts>> formulas;
};

/// What one fill works on.
struct Filling {
  karvo_workbook::Workbook& workbook;
  cells::LossyCounts& counts;
  /// The pattern of two-cell ranges that blocks stretch, compiled once per process.
  const karvo_text::Pattern& range;
};

/// Fills the template and saves it at `request.path`; returns that path.
karvo::Result<std::vector<std::string>> fill(const karvo_protocol::plugin::WriteRequest& request,
                                             karvo_protocol::plugin::ResultSets& sets, cells::LossyCounts& counts,
                                             const karvo_text::Pattern& range);

/// The sheet named exactly `name`, or "the template has no sheet ..." listing every sheet.
karvo::Result<karvo_workbook::Worksheet*> sheet(karvo_workbook::Workbook& workbook, const std::string& name);

/// One value of a result set into one cell, with the column's number format
/// and, when given, a formula (a leading "=" dropped) whose cached result is the value.
karvo::Result<void> write_value(Filling& filling, karvo_workbook::Worksheet& worksheet, karvo_workbook::Address at,
                                const karvo_arrow::Array& array, int64_t index, std::string_view column,
                                const formats::ColumnFormat& format, const std::string* formula);

/// Fills one block; `anchor` as parsed, 0-based.
karvo::Result<void> fill_block(Filling& filling, const Binding& binding, std::uint32_t anchor_row,
                               std::uint32_t anchor_column, const Collected& set);

/// The pattern of two-cell A1 ranges with an optional sheet prefix.
karvo::Result<karvo_text::Pattern, std::string> compile_range_pattern();

}  // namespace karvo_plugin_xlsx::template_
