// mock_slack.py as a test object: the loopback Web API stand-in in a folder
// of its own, its reply script, and the requests it recorded, in order.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "tests/destinations/peer.h"

namespace karvo::test {

struct SlackRequest {
  /// The Web API method, or "upload" for a raw upload.
  std::string method;
  std::string path;
  nlohmann::ordered_json headers;
  std::vector<std::pair<std::string, std::string>> form;
  std::string body;

  /// A form parameter's value, "(none)" when it wasn't sent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const { return param(name) != "(none)"; }
};

class SlackMock {
 public:
  /// Starts the mock; fails the calling test when it can't.
  SlackMock();

  bool started() const { return peer_->port() != 0; }
  /// "http://127.0.0.1:<port>"; the Web API lives under "/api".
  std::string base() const;
  /// Replaces the reply script (see mock_slack.py).
  void script(const std::string& json) const;
  std::vector<SlackRequest> requests() const;
  std::vector<std::string> methods() const;

 private:
  karvo::TempDir folder_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace karvo::test
