// The `encoding` option of the text-writing plugins checked the same way in
// each: a string label that lookup_encoding refuses is reported; any other
// value is left to the option's type check.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvo_textout {

/// "unknown or unsupported `encoding` \"{label}\"", or nothing.
std::vector<std::string> encoding_errors(const nlohmann::ordered_json& options);

}  // namespace karvo_textout
