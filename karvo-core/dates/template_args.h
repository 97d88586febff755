// Reading the arguments of date functions and methods: whole numbers and
// texts out of template values, with the engine's wording for a call of the
// wrong shape. Booleans are not numbers here, and floats are never rounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-jinja/value.h"

namespace karvo_core::dates {

/// The integer a value holds when it fits 64 signed bits; none otherwise.
std::optional<std::int64_t> exact_i64(const karvo_jinja::Value& value);
/// Whether the value is an integer of either signedness (booleans excluded).
bool is_whole(const karvo_jinja::Value& value);

/// "`{owner}` needs {expected} for `{name}`, not `{kind}`", the engine's wording.
karvo_jinja::Error wrong_type(std::string_view owner, std::string_view name,
                              std::string_view expected, const karvo_jinja::Value& value);
/// "`{owner}` is missing the argument `{name}`".
karvo_jinja::Error missing(std::string_view owner, std::string_view name);
/// "`{owner}` got an unexpected keyword argument `{key}`".
karvo_jinja::Error unexpected_keyword(std::string_view owner, std::string_view key);
/// "`{owner}` takes at most {count} argument(s), {given} given".
karvo_jinja::Error too_many(std::string_view owner, std::size_t count, std::size_t given);

/// The text of a required text argument; null `value` means it wasn't given.
karvo_jinja::Result<std::string> text_arg(const karvo_jinja::Value* value, std::string_view owner,
                                          std::string_view name);

}  // namespace karvo_core::dates
