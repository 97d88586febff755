// The two file formats behind Workbook. Private to the module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "karvo-core/workbook/workbook.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_core::workbook {

using karvo_workbook::list_xlsx_sheets;
using karvo_workbook::read_xlsx_sheet;
/// XLS lists no parts.
using karvo_workbook::SheetList;

karvo::Result<SheetList> list_xls_sheets(const std::filesystem::path& file);
karvo::Result<Sheet> read_xls_sheet(const std::filesystem::path& file, std::size_t index);

}  // namespace karvo_core::workbook
