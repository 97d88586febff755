// smtp_server.py as a test object: Debian's aiosmtpd on loopback in one mode
// ("plain", "starttls", "implicit", "silent"), with a certificate of
// tests/support/certificates.h where TLS needs one, and what it accepted.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "tests/destinations/peer.h"

namespace karvo::test {

struct SentMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  /// The message as it arrived after DATA.
  std::string data;
  bool authenticated = false;
};

class SmtpServer {
 public:
  /// `cert` names a certificate ("ip", "other", "self"); `extra` are further
  /// arguments ("--auth", "user:password", "--auth-without-tls").
  SmtpServer(const std::string& mode, const std::string& cert = "",
             const std::vector<std::string>& extra = {});

  bool started() const { return peer_->port() != 0; }
  int port() const { return peer_->port(); }
  /// "127.0.0.1:<port>", as delivery messages name the server.
  std::string server() const;
  std::vector<SentMail> messages() const;

 private:
  karvo::TempDir folder_;
  std::unique_ptr<Peer> peer_;
};

/// A message as python3's email package reads it (read_message.py): decoded
/// header fields, and each leaf part's type, charset, file name and bytes.
nlohmann::json read_back(const std::string& message);

}  // namespace karvo::test
