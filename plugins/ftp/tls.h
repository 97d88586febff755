// TLS for FTPS on OpenSSL: client settings that allow exactly one protocol
// version and either check the server's chain and name against the system's
// roots (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR)
// or, only when the user asked, accept any certificate. Handshake signatures
// are always verified; only the certificate checks are skipped.
#pragma once

#include <memory>
#include <string>

#include "karvo-base/result.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace karvo_plugin_ftp {

struct ContextDeleter {
  void operator()(ssl_ctx_st* context) const;
};
struct SslDeleter {
  void operator()(ssl_st* ssl) const;
};
struct SessionDeleter {
  void operator()(ssl_session_st* session) const;
};
using TlsContext = std::unique_ptr<ssl_ctx_st, ContextDeleter>;
using Ssl = std::unique_ptr<ssl_st, SslDeleter>;
using TlsSession = std::unique_ptr<ssl_session_st, SessionDeleter>;

/// TLS 1.3 only when `tls13`, else TLS 1.2 only.
karvo::Result<TlsContext> tls_config(bool accept_invalid_certs, bool tls13);

/// Shakes hands on a connected socket as a client of `host` (checked against
/// the certificate unless the context accepts anything), resuming `resume`
/// when given. The reason in words when it fails.
karvo::Result<Ssl> tls_handshake(ssl_ctx_st* context, int socket_fd, const std::string& host,
                                 ssl_session_st* resume);

/// The session to resume on data connections; servers insist on it.
TlsSession tls_session_of(ssl_st* ssl);

/// The reason for the last failure of an OpenSSL call on `ssl` that returned `rc`.
std::string tls_error(ssl_st* ssl, int rc);

}  // namespace karvo_plugin_ftp
