// Several requests in flight at once on the calling thread, through libcurl's
// multi interface: start requests on their own Handles, then poll to move
// them along and collect the ones that ended. A started request and its
// Handle must stay in place, unchanged, until it ends or is cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-http/client.h"

namespace karvo_http {

struct Finished {
  /// The tag the request was started with.
  std::uint64_t tag = 0;
  karvo::Result<Reply, std::string> reply;
};

class Multi {
 public:
  /// Fails only when libcurl can't make a multi handle.
  static karvo::Result<Multi, std::string> create();
  Multi(Multi&&) noexcept;
  Multi& operator=(Multi&&) noexcept;
  ~Multi();

  karvo::Result<void, std::string> start(Handle& handle, const Request& request, std::uint64_t tag);
  /// Requests started and neither finished nor cancelled.
  std::size_t running() const;
  /// Moves every request along, waiting up to `wait` for the network when
  /// none has ended yet; returns those that ended, in the order they did.
  std::vector<Finished> poll(std::chrono::milliseconds wait);
  /// Stops every request still running; nothing is reported for them.
  void cancel_all();
  /// Ends a poll() that is waiting now or the next one to wait; the one
  /// member that may be called from another thread.
  void wakeup();

 private:
  struct State;
  explicit Multi(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace karvo_http
