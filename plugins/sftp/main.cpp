#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/sftp/sftp.h"

int main() {
  // The default known-hosts file lives under HOME; read once, here.
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME")) home = value;
  karvo_protocol::plugin::serve_destination("sftp", KARVO_VERSION_TEXT, {},
                                            std::make_unique<karvo_plugin_sftp::Sftp>(home));
}
