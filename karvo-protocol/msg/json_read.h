// Shared pieces of the message decoders: how a JSON value that came is
// described inside a type error, and readers for the scalar kinds of the
// protocol. Every reader returns the decoder's text as its error, never throws.
// Objects arrive already merged (a repeated key keeps its first place and its
// last value), so no reader ever sees a duplicate member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"

namespace karvo_protocol::msg {

using Json = nlohmann::ordered_json;

/// How JSON null reads inside a type error: "null" for messages and records of
/// the wire, "unit value" for the records nested in a `write` or `deliver`.
enum class NullStyle { Null, Unit };

/// "integer `5`", "string \"x\"", "floating point `1.5`", "sequence", "map"...
std::string describe_value(const Json& value, NullStyle null_style = NullStyle::Null);

/// "invalid type: {}, expected {}".
std::string invalid_type(const Json& value, std::string_view expected,
                         NullStyle null_style = NullStyle::Null);

/// "missing field `{}`".
std::string missing_field(std::string_view name);

/// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string dump_compact(const Json& value);

karvo::Result<std::string> read_string(const Json& value, NullStyle null_style = NullStyle::Null);
karvo::Result<bool> read_bool(const Json& value, NullStyle null_style = NullStyle::Null);
/// An integer without fraction or exponent, 0 to 4294967295 ("u32").
karvo::Result<std::uint32_t> read_u32(const Json& value);
/// An integer without fraction or exponent, 0 to 2^64 - 1; `expected` names
/// the type in errors ("u64", or "usize" for a record's index).
karvo::Result<std::uint64_t> read_u64(const Json& value, std::string_view expected = "u64",
                                      NullStyle null_style = NullStyle::Null);
/// Any JSON number as a 64-bit float ("f64").
karvo::Result<double> read_f64(const Json& value);
karvo::Result<std::vector<std::string>> read_strings(const Json& value,
                                                     NullStyle null_style = NullStyle::Null);
/// A JSON object, kept whole ("a map").
karvo::Result<Json> read_object(const Json& value, NullStyle null_style = NullStyle::Null);

}  // namespace karvo_protocol::msg
