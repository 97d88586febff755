// XLSX reading on libzip and pugixml: the sheet list, one sheet's cells, and
// the pieces a reader of other parts builds on: the open book (archive,
// shared strings, which cell styles show dates, the date system), parts
// parsed as XML, element names without their prefix, rich text.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-workbook/cells.h"
#include "karvo-workbook/zip_archive.h"

namespace karvo_workbook {

struct SheetList {
  std::vector<std::string> names;
  /// The zip entry of each sheet, parallel to names.
  std::vector<std::string> parts;
};

/// The sheets in workbook order.
karvo::Result<SheetList> list_xlsx_sheets(const std::filesystem::path& file);
/// The cells of the sheet stored in `part`, one of SheetList::parts.
karvo::Result<Sheet> read_xlsx_sheet(const std::filesystem::path& file, const std::string& part);

struct XlsxBook {
  ZipArchive zip;
  std::vector<std::string> shared_strings;
  /// Indexed by a cell's `s` attribute.
  std::vector<bool> date_styles;
  bool date1904 = false;
};

karvo::Result<XlsxBook> open_xlsx_book(const std::filesystem::path& file);
/// The part parsed as XML; an error names the part.
karvo::Result<pugi::xml_document> parse_part(const ZipArchive& zip, const std::string& part);
/// A relationship's `target` resolved against the folder of `base` ("xl/workbook.xml"), `..` and all.
std::string resolve_target(const std::string& base, const std::string& target);
/// An element or attribute name without its namespace prefix.
std::string_view local_name(const char* name);
/// The text of an `si` or `is` element: its `t`, or its runs' `t`s joined, phonetic hints left out.
std::string rich_text(const pugi::xml_node& node);

}  // namespace karvo_workbook
