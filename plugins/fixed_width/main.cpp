/*
 * Starts the plugin by handing `serve_format` its name, its version and ownership of a single
 * `FixedWidth`.
 */
#include <memory>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/fixed_width/fixed_width.h"

int main() {
  karvo_protocol::plugin::serve_format(std::string(karvo_plugin_fixed_width::kPluginName),
                                       std::string(karvo_plugin_fixed_width::kPluginVersion), {},
                                       std::make_unique<karvo_plugin_fixed_width::FixedWidth>());
}
