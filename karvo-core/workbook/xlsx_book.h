// What reading any XLSX sheet needs from the rest of the package: the open
// archive, shared strings, which cell styles show dates, and the date system.
// Private to the workbook module.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "karvo-core/workbook/xlsx_zip.h"

namespace karvo_core::workbook {

struct XlsxBook {
  ZipArchive zip;
  std::vector<std::string> shared_strings;
  /// Indexed by a cell's `s` attribute.
  std::vector<bool> date_styles;
  bool date1904 = false;
};

karvo::Result<XlsxBook> open_xlsx_book(const std::filesystem::path& file);
karvo::Result<pugi::xml_document> parse_part(const ZipArchive& zip, const std::string& part);
std::string_view local_name(const char* name);
/// The text of an `si` or `is` element: its `t`, or its runs' `t`s joined, phonetic hints left out.
std::string rich_text(const pugi::xml_node& node);

}  // namespace karvo_core::workbook
