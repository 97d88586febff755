/*
 * Serves the Parquet format as a plugin process under its name and version, with the default row
 * group size.
 */
#include <memory>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/parquet/parquet.h"

int main() {
  karvo_protocol::plugin::serve_format(std::string(karvo_plugin_parquet::kPluginName),
                                       std::string(karvo_plugin_parquet::kPluginVersion), {},
                                       std::make_unique<karvo_plugin_parquet::Parquet>());
}
