/*
 * Starts the Slack destination: it fills an Environment with TLS roots, a logger and a sleep
 * function, and gives it to the Slack object that serve_destination runs.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "karvo-http/tls_roots.h"
#include "karvo-protocol/plugin/plugin.h"
#include "plugins/slack/slack.h"

int main() {
  karvo_slack::Environment environment;
  // Debian's libcurl reads neither variable itself; tests trust their own authority through them.
  environment.roots =
      karvo_http::tls_roots_from(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  environment.log = [](std::string_view line) {
    // A string_view needn't end in a zero byte, so its length goes along as the precision, which
    // printf expects as an int.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  environment.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  karvo_protocol::plugin::serve_destination(
      karvo_slack::kPluginName, karvo_slack::kPluginVersion, karvo_slack::capabilities(),
      std::make_unique<karvo_slack::Slack>(std::move(environment)));
}
