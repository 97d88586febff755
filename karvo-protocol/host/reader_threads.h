// Internal to the host module: the two reader threads of a plugin process.
// Both stop at end of input, on a read error, or when their cancel descriptor
// becomes readable, so a dropped process never leaves a thread behind. The
// stdout reader also stops once the child has exited and its output is read.
#pragma once

#include <memory>
#include <string>

#include "karvo-base/unique_fd.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/host/channel.h"
#include "karvo-protocol/host/plugin_process.h"
#include "karvo-protocol/host/process_state.h"

namespace karvo_protocol::host {

/// Frames from the child's stdout into the channel, then closes the sender;
/// Arrow payloads are read into `payloads`' spare buffer.
/// `exit_fd` becomes readable when the child exits; -1 when there is none.
void run_stdout_reader(karvo::UniqueFd fd, int cancel_fd, int exit_fd, std::shared_ptr<FrameChannel> channel,
                       std::shared_ptr<frame::PayloadPool> payloads);

/// Lines from the child's stderr to the log callback and the tail.
void run_stderr_reader(karvo::UniqueFd fd, int cancel_fd, std::string display_name,
                       LogCallback log, std::shared_ptr<StderrTail> tail);

/// Invalid UTF-8 sequences become U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace karvo_protocol::host
