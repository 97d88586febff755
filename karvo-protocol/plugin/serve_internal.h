// Internal to the plugin runtime: the request loop that follows an accepted
// `hello`, shared by the package entry points and their tests.
#pragma once

#include <variant>

#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/msg/request.h"
#include "karvo-protocol/plugin/io.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_protocol::plugin {

/// The exit statuses of a plugin program.
constexpr int kStatusClean = 0;
constexpr int kStatusRefused = 1;
constexpr int kStatusBrokenFrame = 2;
constexpr int kStatusFault = 101;

/// The next request from the host. A frame that is no request is answered
/// with an error and skipped; the end of the input gives kStatusClean and a
/// broken frame, logged and answered, kStatusBrokenFrame.
std::variant<msg::Request, int> next_request(Input& input, Output& output, frame::ByteWriter& error_log);

/// Serves `plugin` until the conversation ends; returns the exit status.
int serve(Plugin& plugin, Input& input, Output& output, frame::ByteWriter& error_log);

/// "unsupported request `{}`": the value's "type" text, or "?" without one.
std::string unsupported_request(const msg::Json& value);

/// One line on the error log, flushed; a failing log is ignored.
void log_line(frame::ByteWriter& error_log, std::string_view text);

}  // namespace karvo_protocol::plugin
