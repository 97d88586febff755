// Fuzzes the workbook reader-editor on any bytes taken for an XLSX file:
// opening fails cleanly or gives a workbook that takes an edit on every
// sheet, a row insertion, a new sheet, and saves. Files go to a folder of
// their own under the temporary folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "karvo-workbook/workbook_editor.h"

namespace {

std::filesystem::path scratch_folder() {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("karvo-workbook-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = scratch_folder();
  const std::filesystem::path input = folder / "in.xlsx";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto book = karvo_workbook::Workbook::open(input);
  if (book) {
    for (karvo_workbook::Worksheet* sheet : book->sheets()) {
      sheet->set_typed({2, 2}, "42");
      sheet->set_style({2, 2}, book->styles().with_number_format(sheet->style({2, 2}), "0.00"));
      sheet->rewrite_formulas([](std::string_view) { return std::nullopt; });
      (void)book->insert_rows(*sheet, 1, 3);
    }
    (void)book->add_sheet("Fuzzed");
    (void)book->save(folder / "out.xlsx");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
