// Debug renderings of protocol values, used only inside error messages that
// quote what arrived: quoted texts with escapes, optionals as None/Some(..),
// JSON values as Null, Bool(..), Number(..), String(..), Array [..], Object {..}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::msg {

/// A text in double quotes; \t \r \n \\ \" \0 escaped, other control and
/// unprintable characters as \u{..} in lower-case hex.
std::string debug_quote(std::string_view text);
std::string debug_json(const Json& value);
/// The map form of a JSON object's members: {"k": v, ...}, {} when empty.
std::string debug_map(const Json& object);
std::string debug_optional_text(const std::optional<std::string>& text);
/// PluginId { kind: Destination, name: "s3" }
std::string debug_text(const PluginId& id);

}  // namespace karvo_protocol::msg
