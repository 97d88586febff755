// A plugin program for the installation tests: one package serving the
// format `alpha` and the destination `beta`, version 0.2.0, whatever its
// file is called, so tests can install it under any package name.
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
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"alpha", "0.2.0", {}, std::make_unique<NoFormat>()});
  plugins.push_back({"beta", "0.2.0", {}, std::make_unique<NoDestination>()});
  kp::plugin::serve_package(std::move(plugins));
}
