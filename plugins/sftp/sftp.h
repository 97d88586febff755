// The `sftp` destination: one local file per delivery to an SFTP server over
// SSH (libssh), the server's host key judged by HostCheck before any
// credential is sent. Every delivery opens and closes its own connection; the
// limits are values so tests can shorten them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_plugin_sftp {

struct Limits {
  /// Name resolution, TCP connection and the whole SSH handshake.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  /// A connection with no progress for this long is closed.
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
};

class Sftp : public karvo_protocol::plugin::Destination {
 public:
  /// `home` is the HOME the program was started with, for the default known-hosts file.
  explicit Sftp(std::optional<std::string> home, Limits limits = {});

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  karvo::Result<std::string> deliver(const std::string& local_path,
                                     const std::optional<std::string>& remote_path,
                                     const karvo_protocol::msg::Json& connection) override;

 private:
  std::optional<std::string> home_;
  Limits limits_;
};

/// The location text for a delivered file: "sftp://user@host:port/path" with
/// every leading "/" of the path removed.
std::string location(const std::string& username, const std::string& host, std::uint16_t port,
                     const std::string& remote_path);

/// The folders to make sure of before writing `remote_path`, outermost first.
std::vector<std::string> parent_directories(const std::string& remote_path);

}  // namespace karvo_plugin_sftp
