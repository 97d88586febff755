// Format dispatch: XLSX through karvo-workbook, XLS through libfreexl.
#include "karvo-core/workbook/workbook.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/workbook/readers.h"

namespace karvo_core::workbook {
namespace {

// Lowers ASCII letters only, whatever the locale. `Book.XLS` gives ".xls", and a file without an
// extension gives an empty string, which open then treats as XLSX.
std::string lower_ext(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext;
}

}  // namespace

karvo::Result<Workbook> Workbook::open(const std::filesystem::path& file) {
  const Kind kind = lower_ext(file) == ".xls" ? Kind::Xls : Kind::Xlsx;
  auto list = kind == Kind::Xls ? list_xls_sheets(file) : list_xlsx_sheets(file);
  if (!list) return karvo::fail(std::move(list.error()));
  return Workbook(kind, file, std::move(list->names), std::move(list->parts));
}

karvo::Result<Sheet> Workbook::read_sheet(std::string_view name) const {
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found == names_.end()) return karvo::fail(fmt::format("no sheet `{}` in the workbook", name));
  // The position links the name to its sheet: for XLSX it picks the zip entry in parts_, for XLS
  // it is the sheet number libfreexl counts from zero. With equal names the first sheet is taken.
  const auto index = static_cast<std::size_t>(found - names_.begin());
  switch (kind_) {
    case Kind::Xlsx:
      return read_xlsx_sheet(file_, parts_[index]);
    case Kind::Xls:
      return read_xls_sheet(file_, index);
  }
  return karvo::fail("unknown workbook kind");
}

}  // namespace karvo_core::workbook
