// A scripted python3 peer for the destination tests: started with a script
// and its arguments, it prints its port on the first line of its output and
// stops when its input closes (in the destructor, which reaps it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "karvo-base/unique_fd.h"

namespace karvo::test {

class Peer {
 public:
  /// Fails the calling test when the peer doesn't start.
  Peer(const std::string& script, const std::vector<std::string>& arguments);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  /// What the peer printed after its port line, up to its end; closes it first.
  std::string finish();

 private:
  pid_t pid_ = -1;
  karvo::UniqueFd input_;
  karvo::UniqueFd output_;
  int port_ = 0;
};

}  // namespace karvo::test
