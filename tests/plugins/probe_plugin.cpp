// A plugin program for the installed-plugin tests. Each start appends a line
// to `<own path>.starts`, so tests can count how often probing started it.
// Named with "solo" it serves the one format `solo` (its hello lists no
// provides); otherwise the format `alpha` and the destination `beta`.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;

class NoFormat final : public kp::plugin::Format {
 public:
  karvo::Result<std::vector<std::string>> write(const kp::plugin::WriteRequest&, kp::plugin::ResultSets&) override {
    return karvo::fail("this test format writes nothing");
  }
};

class NoDestination final : public kp::plugin::Destination {
 public:
  std::vector<kp::msg::ConnectionField> connection_fields() const override { return {}; }
};

}  // namespace

int main() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::ofstream(self.string() + ".starts", std::ios::app) << "started\n";
  // Lines on the error output during the handshake must not reach the host's output.
  const char kNoise[] = "probe plugin: starting\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, kNoise, sizeof kNoise - 1);
  if (self.filename().string().find("solo") != std::string::npos) {
    kp::plugin::serve_format("solo", "0.1.0", {}, std::make_unique<NoFormat>());
  }
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"alpha", "0.1.0", {}, std::make_unique<NoFormat>()});
  plugins.push_back({"beta", "0.1.0", {}, std::make_unique<NoDestination>()});
  kp::plugin::serve_package(std::move(plugins));
}
