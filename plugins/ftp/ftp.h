// The `ftp` destination: one local file per delivery to an FTP server, in
// plain FTP or explicit FTPS (AUTH TLS, then PBSZ 0 and PROT P so the file
// itself travels under TLS too), on our own small client. Every delivery opens
// and closes its own connection; the limits are values so tests can shorten them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/plugin/plugin.h"
#include "plugins/ftp/connection.h"

namespace karvo_plugin_ftp {

class Ftp : public karvo_protocol::plugin::Destination {
 public:
  explicit Ftp(Limits limits = {}) : limits_(limits) {}

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  karvo::Result<std::string> deliver(const std::string& local_path,
                                     const std::optional<std::string>& remote_path,
                                     const karvo_protocol::msg::Json& connection) override;

 private:
  Limits limits_;
};

}  // namespace karvo_plugin_ftp
