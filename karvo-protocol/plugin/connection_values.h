// Readers of a request's `connection` object, the profile values the host has
// rendered: an optional text, an optional flag, or a text the connection can't
// do without. They never throw; a connection that isn't an object has no keys.
// Empty strings count as absent: an unset environment variable renders empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::plugin {

/// The value when it is a non-empty JSON string; nothing for any other value.
std::optional<std::string> conn_str(const msg::Json& connection, std::string_view key);

/// JSON true/false as they are; a string is true only when "1", "yes" or
/// "true" (case-sensitive); nothing for absent, null, numbers, lists and maps.
std::optional<bool> conn_bool(const msg::Json& connection, std::string_view key);

/// Like conn_str, but fails with "the profile output needs a `{key}` field".
karvo::Result<std::string> conn_required(const msg::Json& connection, std::string_view key);

}  // namespace karvo_protocol::plugin
