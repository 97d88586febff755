/*
 * Exchanges files with the mock process in a temp folder whose path is the process's argument: a
 * reply script goes out as script.json and recorded requests come back from requests.jsonl. Each
 * call to requests() parses that file afresh, so a test sees what has been recorded by then, and
 * methods() is built on the same read.
 */
#include "tests/slack/slack_mock.h"

#include <fstream>

#include "karvo-crypto/base64.h"

namespace karvo::test {

std::string SlackRequest::param(const std::string& name) const {
  for (const auto& [key, value] : form) {
    // The first match wins: with a=1 and then a=2 in the form, param("a") gives 1.
    if (key == name) return value;
  }
  return "(none)";
}

// folder_ is declared before peer_, so it exists when its path is passed on and is removed only
// after the Peer is destroyed.
SlackMock::SlackMock()
    : folder_(*karvo::TempDir::create()),
      peer_(std::make_unique<Peer>(KARVO_SLACK_MOCK,
                                   std::vector<std::string>{folder_.path().string()})) {}

std::string SlackMock::base() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }

void SlackMock::script(const std::string& json) const {
  std::ofstream(folder_.path() / "script.json", std::ios::binary) << json;
}

std::vector<SlackRequest> SlackMock::requests() const {
  std::vector<SlackRequest> list;
  std::ifstream in(folder_.path() / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    const auto record = nlohmann::ordered_json::parse(line);
    SlackRequest request{record["method"],
                         record["path"],
                         record["headers"],
                         {},
                         karvo_crypto::base64_decode(record["body_b64"].get<std::string>())
                             .value_or("(not base64)")};
    for (const auto& pair : record["form"]) request.form.emplace_back(pair[0], pair[1]);
    list.push_back(std::move(request));
  }
  return list;
}

std::vector<std::string> SlackMock::methods() const {
  std::vector<std::string> names;
  for (const SlackRequest& request : requests()) names.push_back(request.method);
  return names;
}

}  // namespace karvo::test
