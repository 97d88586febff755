/*
 * Converts the two field records between C++ values, wire JSON and debug text. Decoding walks the
 * members in the order they stand and passes each to a per-record member reader, which stores it
 * or returns the error that ends the decoding; the check for missing members comes after the walk.
 * Members not given keep the struct's defaults. One table ties each OptionType to its wire text
 * and debug name, and parsing, encoding and debug output draw on it.
 */
#include "karvo-protocol/msg/fields.h"

#include <array>

#include <fmt/format.h>

#include "karvo-protocol/msg/debug_text.h"

namespace karvo_protocol::msg {
namespace {

struct TypeEntry {
  OptionType type;
  std::string_view text;
  std::string_view name;
};

// Indexed by the enum's numeric value in entry_of(), so the rows must stand in the order of
// OptionType; OptionType::Integer is 3 and finds the fourth row. A new type needs a row here and a
// name in the error text of read_option_type(), which is written out by hand.
constexpr std::array<TypeEntry, 9> kTypes = {{
    {OptionType::String, "string", "String"},
    {OptionType::Char, "char", "Char"},
    {OptionType::Boolean, "boolean", "Boolean"},
    {OptionType::Integer, "integer", "Integer"},
    {OptionType::Number, "number", "Number"},
    {OptionType::Strings, "strings", "Strings"},
    {OptionType::List, "list", "List"},
    {OptionType::Map, "map", "Map"},
    {OptionType::Any, "any", "Any"},
}};

const TypeEntry& entry_of(OptionType type) { return kTypes[static_cast<std::size_t>(type)]; }

// A non-string is a type error, while a string outside the table is an unknown variant; matching
// is case-sensitive, so "String" is the second kind.
karvo::Result<OptionType> read_option_type(const Json& value) {
  if (!value.is_string()) return karvo::fail(invalid_type(value, "variant identifier"));
  auto text = value.get<std::string>();
  auto type = parse_option_type(text);
  if (!type) {
    return karvo::fail(fmt::format(
        "unknown variant `{}`, expected one of `string`, `char`, `boolean`, `integer`, "
        "`number`, `strings`, `list`, `map`, `any`",
        text));
  }
  return *type;
}

// Reads one member of an OptionField into `field`; unknown keys are skipped.
karvo::Result<void> read_option_member(OptionField& field, const std::string& key,
                                       const Json& value) {
  if (key == "default") {
    // Null leaves the default absent; other JSON is kept as it came, without a check against the
    // field's type.
    if (!value.is_null()) field.default_value = value;
    return {};
  }
  // A null bound means no bound. The number is converted to double, so 1 and 1.0 give the same
  // bound; min is not compared with max.
  if (key == "min" || key == "max") {
    if (value.is_null()) return {};
    auto bound = read_f64(value);
    if (!bound) return karvo::unexpected(std::move(bound).error());
    (key == "min" ? field.min : field.max) = *bound;
    return {};
  }
  if (key == "type") {
    auto type = read_option_type(value);
    if (!type) return karvo::unexpected(std::move(type).error());
    field.type = *type;
    return {};
  }
  // Null is not taken as an empty list here: read_strings() refuses it, unlike null for default,
  // min or max.
  if (key == "choices") {
    auto choices = read_strings(value);
    if (!choices) return karvo::unexpected(std::move(choices).error());
    field.choices = std::move(*choices);
    return {};
  }
  if (key == "required") {
    auto flag = read_bool(value);
    if (!flag) return karvo::unexpected(std::move(flag).error());
    field.required = *flag;
    return {};
  }
  if (key == "name" || key == "description") {
    auto text = read_string(value);
    if (!text) return karvo::unexpected(std::move(text).error());
    (key == "name" ? field.name : field.description) = std::move(*text);
  }
  // Reached after a stored name or description and also for an unknown key, whose value is thus
  // never looked at.
  return {};
}

// Same scheme as read_option_member(): null is accepted for default and same_as_source, where it
// means absent, and is an error for the flags and texts.
karvo::Result<void> read_connection_member(ConnectionField& field, const std::string& key,
                                           const Json& value) {
  if (key == "default") {
    if (!value.is_null()) field.default_value = value;
    return {};
  }
  if (key == "same_as_source") {
    if (value.is_null()) return {};
    auto text = read_string(value);
    if (!text) return karvo::unexpected(std::move(text).error());
    field.same_as_source = std::move(*text);
    return {};
  }
  if (key == "required" || key == "secret") {
    auto flag = read_bool(value);
    if (!flag) return karvo::unexpected(std::move(flag).error());
    (key == "required" ? field.required : field.secret) = *flag;
    return {};
  }
  if (key == "name" || key == "description") {
    auto text = read_string(value);
    if (!text) return karvo::unexpected(std::move(text).error());
    (key == "name" ? field.name : field.description) = std::move(*text);
  }
  return {};
}

std::string debug_optional_json(const std::optional<Json>& value) {
  return value ? fmt::format("Some({})", debug_json(*value)) : "None";
}

std::string debug_optional_number(const std::optional<double>& value) {
  // Going through Json keeps the float form of the wire: 1 prints as Some(1.0).
  return value ? fmt::format("Some({})", dump_compact(Json(*value))) : "None";
}

}  // namespace

std::string_view option_type_text(OptionType type) { return entry_of(type).text; }
std::string_view option_type_name(OptionType type) { return entry_of(type).name; }

std::optional<OptionType> parse_option_type(std::string_view text) {
  for (const auto& entry : kTypes) {
    if (entry.text == text) return entry.type;
  }
  return std::nullopt;
}

OptionField OptionField::make(std::string_view name, OptionType type,
                              std::string_view description) {
  OptionField field;
  field.name = std::string(name);
  field.type = type;
  field.description = std::string(description);
  return field;
}

// Callable on an rvalue only, since it moves the whole field out to the caller; a named field must
// be passed through std::move.
OptionField OptionField::with_choices(std::vector<std::string> values) && {
  choices = std::move(values);
  return std::move(*this);
}

ConnectionField ConnectionField::make(std::string_view name, std::string_view description,
                                      bool required, bool secret) {
  ConnectionField field;
  field.name = std::string(name);
  field.description = std::string(description);
  field.required = required;
  field.secret = secret;
  return field;
}

Json to_json(const OptionField& field) {
  Json out = Json::object();
  out["name"] = field.name;
  out["type"] = std::string(option_type_text(field.type));
  out["description"] = field.description;
  out["required"] = field.required;
  // Presence is what counts, so a default of false or 0 is still written.
  if (field.default_value) out["default"] = *field.default_value;
  if (!field.choices.empty()) out["choices"] = field.choices;
  if (field.min) out["min"] = *field.min;
  if (field.max) out["max"] = *field.max;
  return out;
}

Json to_json(const ConnectionField& field) {
  Json out = Json::object();
  out["name"] = field.name;
  out["description"] = field.description;
  out["required"] = field.required;
  out["secret"] = field.secret;
  if (field.default_value) out["default"] = *field.default_value;
  if (field.same_as_source) out["same_as_source"] = *field.same_as_source;
  return out;
}

karvo::Result<OptionField> option_field_from_json(const Json& value) {
  if (!value.is_object()) return karvo::fail(invalid_type(value, "struct OptionField"));
  OptionField field;
  for (const auto& [key, member] : value.items()) {
    auto read = read_option_member(field, key, member);
    if (!read) return karvo::unexpected(std::move(read).error());
  }
  // Asks the JSON rather than field.name, so an empty name passes and only an absent one fails.
  // With both members gone, name is the one reported.
  if (!value.contains("name")) return karvo::fail(missing_field("name"));
  if (!value.contains("type")) return karvo::fail(missing_field("type"));
  return field;
}

karvo::Result<ConnectionField> connection_field_from_json(const Json& value) {
  if (!value.is_object()) return karvo::fail(invalid_type(value, "struct ConnectionField"));
  ConnectionField field;
  for (const auto& [key, member] : value.items()) {
    auto read = read_connection_member(field, key, member);
    if (!read) return karvo::unexpected(std::move(read).error());
  }
  // The name is the sole member a connection field must have; the rest fall back to the struct's
  // defaults.
  if (!value.contains("name")) return karvo::fail(missing_field("name"));
  return field;
}

std::string debug_text(const OptionField& field) {
  std::string choices;
  for (const auto& choice : field.choices) {
    // A quoted choice has at least its two quote marks, so choices is empty only before the first
    // one, even if that choice is an empty string.
    choices += (choices.empty() ? "" : ", ") + debug_quote(choice);
  }
  return fmt::format(
      "OptionField {{ name: {}, type: {}, description: {}, required: {}, default: {}, "
      "choices: [{}], min: {}, max: {} }}",
      debug_quote(field.name), option_type_name(field.type), debug_quote(field.description),
      field.required, debug_optional_json(field.default_value), choices,
      debug_optional_number(field.min), debug_optional_number(field.max));
}

std::string debug_text(const ConnectionField& field) {
  return fmt::format(
      "ConnectionField {{ name: {}, description: {}, required: {}, secret: {}, default: {}, "
      "same_as_source: {} }}",
      debug_quote(field.name), debug_quote(field.description), field.required, field.secret,
      debug_optional_json(field.default_value), debug_optional_text(field.same_as_source));
}

}  // namespace karvo_protocol::msg
