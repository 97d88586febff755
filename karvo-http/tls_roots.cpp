/*
 * Copies each C string into an optional of its own, so either one can be set without the other.
 */
#include "karvo-http/tls_roots.h"

namespace karvo_http {
namespace {

std::optional<std::string> given(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

TlsRoots tls_roots_from(const char* cert_file, const char* cert_dir) {
  return TlsRoots{given(cert_file), given(cert_dir)};
}

}  // namespace karvo_http
