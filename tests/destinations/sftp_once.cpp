// Runs one SFTP delivery outside the test process, for the test that puts an
// ssh configuration file in the way: a file holding the connection JSON, the
// local path and the remote path as arguments; prints the location (status 0) or the error (status 1).
#include <cstdio>

#include "karvo-base/read_file.h"
#include "plugins/sftp/sftp.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <connection json file> <local path> <remote path>\n", argv[0]);
    return 2;
  }
  karvo_plugin_sftp::Sftp sftp(std::nullopt);
  const auto text = karvo::read_file(argv[1]);
  const auto connection = karvo_protocol::msg::Json::parse(text.value_or(""), nullptr, false);
  const auto location = sftp.deliver(argv[2], std::string(argv[3]), connection);
  std::printf("%s\n", location ? location->c_str() : location.error().c_str());
  return location ? 0 : 1;
}
