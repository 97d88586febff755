/*
 * Serves both format names of the plugin from one process.
 */
#include "karvo-protocol/plugin/plugin.h"
#include "plugins/csv/delimited.h"

int main() { karvo_protocol::plugin::serve_package(karvo_plugin_csv::plugins()); }
