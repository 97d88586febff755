// Internal to the plugin runtime: the request loop that follows an accepted
// `hello`, shared by the package entry points and their tests.
#pragma once

#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/plugin/io.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_protocol::plugin {

/// Serves `plugin` until the conversation ends; returns the exit status.
int serve(Plugin& plugin, Input& input, Output& output, frame::ByteWriter& error_log);

/// "unsupported request `{}`": the value's "type" text, or "?" without one.
std::string unsupported_request(const msg::Json& value);

/// One line on the error log, flushed; a failing log is ignored.
void log_line(frame::ByteWriter& error_log, std::string_view text);

}  // namespace karvo_protocol::plugin
