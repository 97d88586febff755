// The spreadsheet format plugin `xlsx`: the result sets of one `write` become
// one XLSX workbook, one table per result set at its anchor, continued on
// "Name (2)", ... when it outgrows a sheet. Rows stream through libxlsxwriter
// in constant-memory mode; nothing appears at the path unless the whole
// workbook was saved. With a template payload the template workbook is
// filled instead (template/fill.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-protocol/plugin/plugin.h"
#include "karvo-text/pattern.h"
#include "plugins/xlsx/cells.h"

namespace karvo_plugin_xlsx {

inline constexpr std::string_view kPluginName = "xlsx";
inline constexpr std::string_view kPluginVersion = "0.0.1-alpha-12";

class Xlsx final : public karvo_protocol::plugin::Format {
 public:
  std::vector<karvo_protocol::msg::OptionField> options() const override;
  std::vector<std::string> validate(const karvo_protocol::msg::Json& options) const override;
  karvo::Result<std::vector<std::string>> write(const karvo_protocol::plugin::WriteRequest& request,
                                                karvo_protocol::plugin::ResultSets& sets) override;

 private:
  // Values written as text in the current write; emptied when a write
  // starts, so a failed write's counts never reach the next one.
  cells::LossyCounts counts_;
  // The ranges that template blocks stretch; compiled on the first template write.
  std::optional<karvo_text::Pattern> range_;
};

/// The name of sheet `k` (2, 3, ...) of a table: "Name (k)", cut to 31 characters.
std::string continuation_name(std::string_view name, std::uint64_t k);

}  // namespace karvo_plugin_xlsx
