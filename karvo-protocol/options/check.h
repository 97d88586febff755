// The check of a plugin's option values against its declared option fields:
// unknown keys, missing required options, value types, numeric ranges and
// choices. It never applies defaults and never fails: every problem is one
// message in the returned list, and an empty list means the options are valid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "karvo-protocol/msg/fields.h"
#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::options {

/// Unknown keys first, in the order received, then at most one message per
/// field in schema order. Template values ("{{ ... }}") pass: the host renders
/// them later. `options` is expected to be a JSON object; anything else has no keys.
std::vector<std::string> check(Kind kind, std::string_view name,
                               const std::vector<OptionField>& fields, const msg::Json& options);

}  // namespace karvo_protocol::options
