// A plugin program for the installation and installed-plugin tests: one
// package serving the format `alpha` and the destination `beta` at version
// KARVO_FAKE_PLUGIN_VERSION, whatever its file is called, so tests can install
// it under any package name. Built with KARVO_FAKE_PLUGIN_COUNTS_STARTS, each
// start appends a line to `<own path>.starts`, so tests can count how often
// probing started it, and a file name with "solo" serves the one format
// `solo` (its hello lists no provides).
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
  if (KARVO_FAKE_PLUGIN_COUNTS_STARTS) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::ofstream(self.string() + ".starts", std::ios::app) << "started\n";
    // Lines on the error output during the handshake must not reach the host's output.
    const char kNoise[] = "probe plugin: starting\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kNoise, sizeof kNoise - 1);
    if (self.filename().string().find("solo") != std::string::npos) {
      kp::plugin::serve_format("solo", KARVO_FAKE_PLUGIN_VERSION, {}, std::make_unique<NoFormat>());
    }
  }
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"alpha", KARVO_FAKE_PLUGIN_VERSION, {}, std::make_unique<NoFormat>()});
  plugins.push_back({"beta", KARVO_FAKE_PLUGIN_VERSION, {}, std::make_unique<NoDestination>()});
  kp::plugin::serve_package(std::move(plugins));
}
