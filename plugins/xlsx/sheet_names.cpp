/*
 * Claims sheet names one at a time: each is case-folded and compared with all earlier ones, and a
 * refused name is not stored, so no two kept keys are equal.
 */
#include "plugins/xlsx/sheet_names.h"

#include <fmt/format.h>

#include "karvo-text/case_fold.h"

namespace karvo_plugin_xlsx {

karvo::Result<void> SheetNames::add(std::string_view name) {
  const std::string key = karvo_text::case_fold(name);
  for (const auto& [folded, given] : taken_) {
    if (folded == key) {
      return karvo::fail(
          fmt::format("sheet name `{}` is taken by sheet `{}`; Excel compares sheet names ignoring case", name, given));
    }
  }
  taken_.emplace_back(key, std::string(name));
  return {};
}

}  // namespace karvo_plugin_xlsx
