#include <chrono>
#include <cstdlib>
#include <memory>

#include "karvo-http/tls_roots.h"
#include "karvo-protocol/plugin/plugin.h"
#include "plugins/email/email.h"

int main() {
  karvo_email::Environment environment;
  // Debian's libcurl reads neither variable itself; tests trust their own authority through them.
  environment.roots =
      karvo_http::tls_roots_from(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  environment.now = [] { return std::chrono::system_clock::now(); };
  karvo_protocol::plugin::serve_destination(
      karvo_email::kPluginName, karvo_email::kPluginVersion, karvo_email::capabilities(),
      std::make_unique<karvo_email::Email>(std::move(environment)));
}
