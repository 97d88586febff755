/*
 * Turns registry text into checked values in two stages: parse builds the JSON tree and refuses
 * repeated keys, then Record::open accepts one value as a struct and the typed getters read it by
 * field name. Only find knows whether the struct came as an object or an array, and the getters
 * reach values through it. A Record keeps a pointer into the parsed tree and views of the field
 * names, so both must outlive it. Failures come back as results, not exceptions.
 */
#include "karvo-core/manager/json_record.h"

#include <fmt/format.h>

#include <set>

namespace karvo_core::manager::json_record {
namespace {

using nlohmann::json;

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    // dump keeps the JSON spelling of the number, so 1.0 shows as "1.0" and not as "1".
    case json::value_t::number_float: return fmt::format("number {}", value.dump());
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::binary:
    case json::value_t::discarded: return "value";
  }
  return "value";
}

}  // namespace

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

karvo::Result<json> parse(std::string_view text) {
  // One key set per object still open, innermost last. Equal keys in different objects are
  // therefore fine: {"a":{"a":1}} passes, while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == json::parse_event_t::key && !open_objects.empty() &&
        !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
      duplicate = parsed.get<std::string>();
    }
    // True keeps the parsed value. The first duplicate is only noted here and reported after
    // parsing, so a syntax error further on takes precedence over it.
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = error.what();
    const auto tag_end = message.find("] ");
    if (tag_end != std::string_view::npos) message.remove_prefix(tag_end + 2);
    return karvo::fail(std::string(message));
  }
  if (duplicate) return karvo::fail(fmt::format("duplicate field `{}`", *duplicate));
  return value;
}

karvo::Result<Record> Record::open(const json& value, std::string_view struct_name,
                                   std::initializer_list<std::string_view> fields) {
  const std::string expected = fmt::format("struct {}", struct_name);
  if (!value.is_object() && !value.is_array()) return karvo::fail(invalid_type(value, expected));
  // A shorter array is accepted and its missing last values count as absent. With three fields,
  // two elements open and four are refused.
  if (value.is_array() && value.size() > fields.size()) {
    return karvo::fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                   expected, fields.size()));
  }
  Record record;
  record.value_ = &value;
  record.fields_.assign(fields.begin(), fields.end());
  return record;
}

const json* Record::find(std::string_view field) const {
  if (value_->is_object()) {
    const auto it = value_->find(std::string(field));
    return it == value_->end() ? nullptr : &*it;
  }
  // Element i belongs to field i, and the second bound covers arrays shorter than the field list.
  // In array form a name missing from the list passed to open gives null, whatever the array
  // holds.
  for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i) {
    if (fields_[i] == field) return &(*value_)[i];
  }
  return nullptr;
}

karvo::Result<const json*> Record::required(std::string_view field) const {
  const json* value = find(field);
  if (value == nullptr) return karvo::fail(fmt::format("missing field `{}`", field));
  return value;
}

karvo::Result<std::string> Record::text(std::string_view field) const {
  auto value = required(field);
  if (!value) return karvo::fail(value.error());
  // An explicit null gets past required, since the field is present, and is refused here as an
  // invalid type.
  if (!(*value)->is_string()) return karvo::fail(invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

karvo::Result<std::optional<std::string>> Record::optional_text(std::string_view field) const {
  const json* value = find(field);
  // Absent and null mean the same for optional fields: both give an empty optional, not an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return karvo::fail(invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

karvo::Result<std::optional<std::uint32_t>> Record::optional_u32(std::string_view field) const {
  const json* value = find(field);
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>();
  // Negative and fractional numbers fail the first test. The range is checked in 64 bits before
  // narrowing, so 4294967296 is refused and can't wrap to 0.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > UINT32_MAX) {
    return karvo::fail(invalid_type(*value, "u32"));
  }
  return std::optional<std::uint32_t>(value->get<std::uint32_t>());
}

karvo::Result<std::optional<bool>> Record::optional_bool(std::string_view field) const {
  const json* value = find(field);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return karvo::fail(invalid_type(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

}  // namespace karvo_core::manager::json_record
