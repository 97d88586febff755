// Internal to the host module: the buffered writer on a child's standard
// input. It blocks like a plain pipe writer while the child lives, but fails
// once the child has exited and the pipe is full, which happens when a
// grandchild inherited the pipe and never reads it.
#pragma once

#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"
#include "karvo-protocol/frame/stream.h"

namespace karvo_protocol::host {

class ChildInputWriter final : public frame::ByteWriter {
 public:
  /// `exit_fd` becomes readable when the child exits; -1 when there is none.
  ChildInputWriter(karvo::UniqueFd fd, int exit_fd);
  karvo::Result<void> write(std::string_view bytes) override;
  karvo::Result<void> flush() override;

 private:
  karvo::Result<void> write_all(std::string_view bytes);
  karvo::Result<void> wait_until_writable();

  karvo::UniqueFd fd_;
  int exit_fd_;
  std::string buffer_;
};

}  // namespace karvo_protocol::host
