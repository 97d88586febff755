/*
 * Hands `serve_source` a Postgres source with default read options, along with the plugin's name,
 * version and capabilities.
 */
#include <memory>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/postgres/postgres.h"

int main() {
  karvo_protocol::plugin::serve_source(karvo_postgres::kPluginName, karvo_postgres::kPluginVersion,
                                       karvo_postgres::capabilities(),
                                       std::make_unique<karvo_postgres::Postgres>());
}
