// The loopback registry and GitHub stand-in for these tests: a python3 child
// serving a folder on two free ports of 127.0.0.1. It stops when this object
// closes the child's input, and is reaped in the destructor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "karvo-base/unique_fd.h"

namespace karvo::test {

class MockServer {
 public:
  /// Starts the server; fails the calling test when it can't.
  explicit MockServer(const std::filesystem::path& folder);
  ~MockServer();
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  /// "http://127.0.0.1:<port>" of the main and the other port.
  std::string base() const;
  std::string other_base() const;
  bool started() const { return main_port_ != 0; }

 private:
  pid_t pid_ = -1;
  karvo::UniqueFd input_;
  int main_port_ = 0;
  int other_port_ = 0;
};

}  // namespace karvo::test
