/*
 * Starts the xlsx format plugin by handing serve_format its name, its version and the Xlsx object,
 * whose ownership moves along.
 */
#include <memory>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/xlsx/xlsx.h"

int main() {
  karvo_protocol::plugin::serve_format(std::string(karvo_plugin_xlsx::kPluginName),
                                       std::string(karvo_plugin_xlsx::kPluginVersion), {},
                                       std::make_unique<karvo_plugin_xlsx::Xlsx>());
}
