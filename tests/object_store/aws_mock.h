// The loopback S3 and AWS credential services of these tests (aws_mock.py,
// under Debian's python3 for botocore): started on a free port of 127.0.0.1
// with a folder of its own, stopped when this object closes the child's input.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/unique_fd.h"

namespace karvo::test {

class AwsMock {
 public:
  /// Starts the mock; fails the calling test when it can't.
  explicit AwsMock(std::filesystem::path folder);
  ~AwsMock();
  AwsMock(const AwsMock&) = delete;
  AwsMock& operator=(const AwsMock&) = delete;

  bool started() const { return port_ != 0; }
  /// "http://127.0.0.1:<port>".
  std::string base() const;
  /// Every request so far, in the order they arrived.
  std::vector<nlohmann::json> requests() const;
  /// The stored bytes of an object, or nothing.
  std::optional<std::string> object(const std::string& bucket, const std::string& key) const;
  /// Writes script.json (see aws_mock.py).
  void script(const nlohmann::json& script) const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  karvo::UniqueFd input_;
};

}  // namespace karvo::test
