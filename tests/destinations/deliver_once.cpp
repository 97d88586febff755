// Runs one SFTP or FTP delivery in a process of its own: for the test that
// puts an ssh configuration file in the way, and for the file-transfer
// benchmark. Arguments: sftp|ftp, a file holding the connection JSON, the
// local path and the remote path. Prints the location (status 0) or the error
// (status 1).
#include <cstdio>
#include <memory>
#include <string>

#include "karvo-base/read_file.h"
#include "plugins/ftp/ftp.h"
#include "plugins/sftp/sftp.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s sftp|ftp <connection json file> <local path> <remote path>\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  std::unique_ptr<karvo_protocol::plugin::Destination> destination;
  if (kind == "sftp") destination = std::make_unique<karvo_plugin_sftp::Sftp>(std::nullopt);
  if (kind == "ftp") destination = std::make_unique<karvo_plugin_ftp::Ftp>();
  if (!destination) return 2;
  const auto text = karvo::read_file(argv[2]);
  const auto connection = karvo_protocol::msg::Json::parse(text.value_or(""), nullptr, false);
  const auto location = destination->deliver(argv[3], std::string(argv[4]), connection);
  std::printf("%s\n", location ? location->c_str() : location.error().c_str());
  return location ? 0 : 1;
}
