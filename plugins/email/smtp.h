// One SMTP delivery on libcurl: the connection settings read from a profile
// and one send. TLS is never skipped in the modes that ask for it (STARTTLS
// is required, not opportunistic), is at least version 1.2, and always checks
// the host name; an invalid certificate chain passes only when the profile
// says so. Nothing here writes the password anywhere but to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "plugins/email/email.h"

namespace karvo_email {

/// On connecting, on every reply awaited and on a stalled write.
constexpr std::chrono::seconds kSmtpTimeout{60};

enum class TlsMode { StartTls, Implicit, None };

struct Envelope {
  std::string from;
  std::vector<std::string> recipients;
};

struct Credentials {
  std::string username;
  std::string password;
};

struct Smtp {
  std::string host;
  std::uint16_t port = 0;
  TlsMode tls = TlsMode::StartTls;
  bool accept_invalid_certs = false;
  std::optional<Credentials> credentials;

  /// The settings of a profile, or the first of its errors; never connects.
  static karvo::Result<Smtp> from(const Json& connection);
  /// "host:port", which messages name the server by.
  std::string server() const;
  /// Connects, sends the message to the envelope's recipients, disconnects.
  karvo::Result<void> send(const Envelope& envelope, const std::string& message,
                           const karvo_http::TlsRoots& roots) const;
};

}  // namespace karvo_email
