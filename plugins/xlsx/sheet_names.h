// Sheet names as Excel compares them: ignoring case for every letter, not
// only ASCII (libxlsxwriter folds only A-Z, so "CAFÉ" and "café" would both
// pass it and give a workbook Excel repairs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_plugin_xlsx {

class SheetNames {
 public:
  /// Takes the name, or says which earlier sheet already has it.
  karvo::Result<void> add(std::string_view name);

 private:
  std::vector<std::pair<std::string, std::string>> taken_;  // folded, as given
};

}  // namespace karvo_plugin_xlsx
