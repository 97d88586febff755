// The fixed-width format plugin: one result set becomes records of fields
// laid out by the `columns` option, without separators. Every layout error is
// found before the file is created; a failed write leaves nothing at the path.
#pragma once

#include <string_view>

#include "karvo-protocol/plugin/plugin.h"

namespace karvo_plugin_fixed_width {

inline constexpr std::string_view kPluginName = "fixed_width";
inline constexpr std::string_view kPluginVersion = "0.0.1-alpha-12";

class FixedWidth final : public karvo_protocol::plugin::Format {
 public:
  std::vector<karvo_protocol::msg::OptionField> options() const override;
  std::vector<std::string> validate(const karvo_protocol::msg::Json& options) const override;
  karvo::Result<std::vector<std::string>> write(const karvo_protocol::plugin::WriteRequest& request,
                                                karvo_protocol::plugin::ResultSets& sets) override;
};

}  // namespace karvo_plugin_fixed_width
