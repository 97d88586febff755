// The two file formats behind Workbook. Private to the module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "karvo-core/workbook/workbook.h"

namespace karvo_core::workbook {

struct SheetList {
  std::vector<std::string> names;
  /// XLSX zip entries, parallel to names; empty for XLS.
  std::vector<std::string> parts;
};

karvo::Result<SheetList> list_xlsx_sheets(const std::filesystem::path& file);
karvo::Result<Sheet> read_xlsx_sheet(const std::filesystem::path& file, const std::string& part);

karvo::Result<SheetList> list_xls_sheets(const std::filesystem::path& file);
karvo::Result<Sheet> read_xls_sheet(const std::filesystem::path& file, std::size_t index);

}  // namespace karvo_core::workbook
