// The certificate authorities a program trusts, from the values of its
// SSL_CERT_FILE and SSL_CERT_DIR (which Debian's libcurl ignores). The entry
// point reads the two variables and passes them here; null or empty values
// leave libcurl's built-in default.
#pragma once

#include "karvo-http/client.h"

namespace karvo_http {

TlsRoots tls_roots_from(const char* cert_file, const char* cert_dir);

}  // namespace karvo_http
