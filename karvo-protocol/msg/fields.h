// The schemas a plugin declares in its `describe` reply: connection fields
// (settings a profile gives) and option fields with their OptionType. Plain
// records plus their wire JSON; what an option value may be is decided by the
// option checks, not here. Decoding errors are the decoder's exact texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::msg {

enum class OptionType { String, Char, Boolean, Integer, Number, Strings, List, Map, Any };

/// "string", "char", ... "any".
std::string_view option_type_text(OptionType type);
/// Debug form: "String", "Char", ... "Any".
std::string_view option_type_name(OptionType type);
/// Exactly one of the nine texts, lower case; none otherwise.
std::optional<OptionType> parse_option_type(std::string_view text);

struct OptionField {
  std::string name;
  OptionType type = OptionType::String;
  std::string description;
  bool required = false;
  std::optional<Json> default_value;
  std::vector<std::string> choices;
  std::optional<double> min;
  std::optional<double> max;

  /// A field with no default, no choices and no bounds, not required.
  static OptionField make(std::string_view name, OptionType type, std::string_view description);
  /// Replaces the choices, for chaining onto make().
  OptionField with_choices(std::vector<std::string> values) &&;

  friend bool operator==(const OptionField&, const OptionField&) = default;
};

struct ConnectionField {
  std::string name;
  std::string description;
  bool required = false;
  bool secret = false;
  std::optional<Json> default_value;
  std::optional<std::string> same_as_source;

  /// A field with no default; neither required nor secret unless asked.
  static ConnectionField make(std::string_view name, std::string_view description,
                              bool required = false, bool secret = false);

  friend bool operator==(const ConnectionField&, const ConnectionField&) = default;
};

/// Members in wire order; optional members left out when absent or empty,
/// bounds always written as floats (1 becomes 1.0).
Json to_json(const OptionField& field);
Json to_json(const ConnectionField& field);

karvo::Result<OptionField> option_field_from_json(const Json& value);
karvo::Result<ConnectionField> connection_field_from_json(const Json& value);

/// Diagnostic renderings: type name and fields in order.
std::string debug_text(const OptionField& field);
std::string debug_text(const ConnectionField& field);

}  // namespace karvo_protocol::msg

namespace karvo_protocol::options {
// The option schema records are part of the options module's vocabulary too.
using msg::OptionField;
using msg::OptionType;
}  // namespace karvo_protocol::options
