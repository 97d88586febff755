/*
 * Hands an Ftp with default limits to the plugin framework as destination "ftp".
 */
#include <memory>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/ftp/ftp.h"

int main() {
  karvo_protocol::plugin::serve_destination("ftp", KARVO_VERSION_TEXT, {},
                                            std::make_unique<karvo_plugin_ftp::Ftp>());
}
