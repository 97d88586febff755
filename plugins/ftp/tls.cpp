/*
 * Builds a client context pinned to one protocol version, runs the handshake over an already
 * connected socket and turns OpenSSL failures into words. The context carries the verification
 * mode, which the handshake reads back to decide whether a name must be checked. OpenSSL queues
 * errors per thread, so building a context and shaking hands both start by clearing the queue;
 * otherwise an older error could be reported as the reason.
 */
#include "plugins/ftp/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace karvo_plugin_ftp {

namespace {

// Takes the oldest queued error as the reason and drops the rest, so that they can't explain a
// later failure. An empty queue gives `fallback`.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool is_ip_address(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

void ContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }
void SslDeleter::operator()(ssl_st* ssl) const { SSL_free(ssl); }
void SessionDeleter::operator()(ssl_session_st* session) const { SSL_SESSION_free(session); }

karvo::Result<TlsContext> tls_config(bool accept_invalid_certs, bool tls13) {
  ERR_clear_error();
  TlsContext context(SSL_CTX_new(TLS_client_method()));
  if (!context) return karvo::fail(openssl_error("can't create a TLS context"));
  const int version = tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(context.get(), version) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), version) != 1) {
    return karvo::fail(openssl_error("can't set the TLS version"));
  }
  if (accept_invalid_certs) {
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return context;
  }
  if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
    return karvo::fail(fmt::format("can't load the system's certificates: {}", openssl_error("unknown error")));
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  return context;
}

karvo::Result<Ssl> tls_handshake(ssl_ctx_st* context, int socket_fd, const std::string& host,
                                 ssl_session_st* resume) {
  ERR_clear_error();
  Ssl ssl(SSL_new(context));
  if (!ssl || SSL_set_fd(ssl.get(), socket_fd) != 1) return karvo::fail(openssl_error("can't start TLS"));
  const bool ip = is_ip_address(host);
  // SNI carries DNS names only, so an IP address isn't sent.
  if (!ip) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  if (SSL_CTX_get_verify_mode(context) != SSL_VERIFY_NONE) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // A valid chain alone would let a certificate issued for another host pass; this ties it to
    // `host`, as an address or as a DNS name.
    const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : SSL_set1_host(ssl.get(), host.c_str());
    if (named != 1) return karvo::fail(openssl_error("can't set the name to check"));
  }
  // Must come before SSL_connect, since the session is offered in the client's first message.
  if (resume != nullptr) SSL_set_session(ssl.get(), resume);
  const int rc = SSL_connect(ssl.get());
  if (rc != 1) return karvo::fail(tls_error(ssl.get(), rc));
  return ssl;
}

// SSL_get1_session takes its own reference, so the session outlives `ssl`; the deleter gives that
// reference back.
TlsSession tls_session_of(ssl_st* ssl) { return TlsSession(SSL_get1_session(ssl)); }

std::string tls_error(ssl_st* ssl, int rc) {
  const long verify = SSL_get_verify_result(ssl);
  // Comes first because a rejected certificate otherwise reads as a general handshake failure. The
  // mode is tested too, as the result can hold an error that was ignored with verification off.
  if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE && verify != X509_V_OK) {
    ERR_clear_error();
    return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
  }
  const int kind = SSL_get_error(ssl, rc);
  // With nothing queued the failure came from the socket itself. EAGAIN is how a blocking socket
  // reports that its send or receive timeout ran out.
  if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return "timed out";
    if (errno == 0 || rc == 0) return "the server closed the connection";
    return std::strerror(errno);
  }
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return "timed out";
  if (kind == SSL_ERROR_ZERO_RETURN) return "the server closed the connection";
  return openssl_error("TLS failed");
}

}  // namespace karvo_plugin_ftp
