/*
 * Turns a JSON message into one alternative of the Request variant, and a Request back into JSON
 * or debug text. Decoding reads the tag first, because its position in kTags selects the
 * alternative; a fresh record of that type then supplies field specs bound to its members, and the
 * object or array form is read through them. Encoding and debug output visit the variant and pick
 * an overload by record type. Adding a request therefore means keeping the variant, both name
 * tables and the overloads in step.
 */
#include "karvo-protocol/msg/request.h"

#include <array>

#include <fmt/format.h>

#include "karvo-protocol/msg/debug_text.h"
#include "karvo-protocol/msg/field_reader.h"

namespace karvo_protocol::msg {
namespace {

// Both tables are indexed by the variant's index(), so their order must be that of its
// alternatives; a swapped pair would decode a message into the wrong record.
constexpr std::array<std::string_view, 12> kTags = {
    "hello", "describe", "validate", "open", "execute", "check",
    "write", "result_set_end", "finish", "deliver", "load", "close"};
constexpr std::array<std::string_view, 12> kNames = {
    "Hello", "Describe", "Validate", "Open", "Execute", "Check",
    "Write", "ResultSetEnd", "Finish", "Deliver", "Load", "Close"};

// Wrappers with one parameter: read_string(), read_object() and read_u64() have defaulted
// parameters, which are lost when a function is passed as a value.
auto any_string = [](const Json& v) { return read_string(v); };
auto any_object = [](const Json& v) { return read_object(v); };
auto any_u64 = [](const Json& v) { return read_u64(v); };
auto any_value = [](const Json& v) -> karvo::Result<Json> { return v; };

karvo::Result<PluginId> read_plugin_id(const Json& value) {
  auto text = read_string(value);
  if (!text) return karvo::unexpected(std::move(text).error());
  return PluginId::parse(*text);
}

// The order of the specs matters in this and the following overloads: it sets the positions in the
// array form and which missing field is named first. The setters hold references into the record,
// so the specs must not be used after it is gone.
std::vector<FieldSpec> specs_for(request::Hello& r) {
  return {{"min_version", true, store(r.min_version, read_u32)},
          {"max_version", true, store(r.max_version, read_u32)},
          {"core_version", true, store(r.core_version, any_string)},
          {"plugin", false, store_optional(r.plugin, read_plugin_id)}};
}
std::vector<FieldSpec> specs_for(request::Describe&) { return {}; }
std::vector<FieldSpec> specs_for(request::Validate& r) {
  return {{"options", true, store(r.options, any_object)}};
}
std::vector<FieldSpec> specs_for(request::Open& r) {
  return {{"connection", true, store(r.connection, any_object)},
          {"read_only", true, store(r.read_only, [](const Json& v) { return read_bool(v); })}};
}
std::vector<FieldSpec> specs_for(request::Execute& r) {
  return {{"sql", true, store(r.sql, any_string)},
          {"row_limit", false, store_optional(r.row_limit, any_u64)}};
}
std::vector<FieldSpec> specs_for(request::Check& r) {
  return {{"sql", true, store(r.sql, any_string)}};
}
std::vector<FieldSpec> specs_for(request::Write& r) {
  return {{"path", true, store(r.path, any_string)},
          {"format", true, store(r.format, any_string)},
          {"options", true, store(r.options, any_object)},
          {"result_sets", true, store(r.result_sets, result_sets_from_json)},
          {"template", false, store_optional(r.template_value, any_value)}};
}
std::vector<FieldSpec> specs_for(request::ResultSetEnd&) { return {}; }
std::vector<FieldSpec> specs_for(request::Finish&) { return {}; }
// Both files and options may be left out but not be null, since store() passes null on to readers
// that refuse it; the two paths use store_optional() and take null as absent.
std::vector<FieldSpec> specs_for(request::Deliver& r) {
  return {{"local_path", false, store_optional(r.local_path, any_string)},
          {"remote_path", false, store_optional(r.remote_path, any_string)},
          {"files", false, store(r.files, delivery_files_from_json)},
          {"connection", true, store(r.connection, any_object)},
          {"options", false, store(r.options, any_object)}};
}
std::vector<FieldSpec> specs_for(request::Load& r) {
  return {{"name", true, store(r.name, any_string)}};
}
std::vector<FieldSpec> specs_for(request::Close&) { return {}; }

std::string elements_text(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

// Array form: elements fill the fields in order; leftovers take defaults up to
// the first field without one.
karvo::Result<void> read_elements(const Json& array, std::span<const FieldSpec> specs,
                                  std::string_view variant_name) {
  // Position 0 holds the tag. read_tag() has refused an empty array by now, so the subtraction
  // cannot wrap.
  std::size_t count = array.size() - 1;
  Json object = Json::object();
  for (std::size_t i = 0; i < count && i < specs.size(); ++i) {
    // Rebuilding the object form lets read_fields() serve both forms; surplus elements are left
    // out here and counted below.
    object[std::string(specs[i].name)] = array[i + 1];
  }
  // Values are checked before the length, so ["check",5,6] reports the 5 and not the extra
  // element. The required check is off because a short array gets its own length message.
  auto read = read_fields(object, specs, false);
  if (!read) return read;
  if (count > specs.size()) {
    return karvo::fail(fmt::format("invalid length {}, expected {} in sequence", count,
                                   elements_text(specs.size())));
  }
  // With ["execute"] count is 0 and sql is required, giving "invalid length 0, expected struct
  // variant Request::Execute with 2 elements". ["execute","select 1"] passes, as only the optional
  // row_limit is left.
  for (std::size_t i = count; i < specs.size(); ++i) {
    if (!specs[i].required) continue;
    return karvo::fail(fmt::format("invalid length {}, expected struct variant Request::{} with {}",
                                   i, variant_name, elements_text(specs.size())));
  }
  return {};
}

template <typename T>
karvo::Result<Request> decode_variant(const Json& value, std::size_t index) {
  T record;
  auto specs = specs_for(record);
  auto read = value.is_array() ? read_elements(value, specs, kNames[index])
                               : read_fields(value, specs);
  if (!read) return karvo::unexpected(std::move(read).error());
  // The setters wrote into this record, so it is moved out only after the reading is done.
  return Request{std::move(record)};
}

template <std::size_t... I>
karvo::Result<Request> decode_by_index(const Json& value, std::size_t index,
                                       std::index_sequence<I...>) {
  karvo::Result<Request> out = karvo::fail("unreachable");
  ((index == I ? (out = decode_variant<std::variant_alternative_t<I, Request>>(value, I), 0) : 0),
   ...);
  return out;
}

karvo::Result<std::size_t> read_tag(const Json& value) {
  const Json* tag = nullptr;
  // The contains() test must come first: operator[] on a const Json needs the key to exist.
  if (value.is_object() && value.contains("type")) tag = &value["type"];
  if (value.is_array() && !value.empty()) tag = &value[0];
  // An empty array ends here too, with the same text as an object without a type.
  if (tag == nullptr) return karvo::fail(missing_field("type"));
  if (!tag->is_string()) return karvo::fail(invalid_type(*tag, "variant identifier"));
  auto text = tag->get<std::string>();
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == text) return i;
  }
  return karvo::fail(fmt::format(
      "unknown variant `{}`, expected one of `hello`, `describe`, `validate`, `open`, "
      "`execute`, `check`, `write`, `result_set_end`, `finish`, `deliver`, `load`, `close`",
      text));
}

std::string debug_fields(const request::Hello& r) {
  return fmt::format("min_version: {}, max_version: {}, core_version: {}, plugin: {}",
                     r.min_version, r.max_version, debug_quote(r.core_version),
                     r.plugin ? fmt::format("Some({})", debug_text(*r.plugin)) : "None");
}
std::string debug_fields(const request::Validate& r) {
  return "options: " + debug_map(r.options);
}
std::string debug_fields(const request::Open& r) {
  return fmt::format("connection: {}, read_only: {}", debug_map(r.connection), r.read_only);
}
std::string debug_fields(const request::Execute& r) {
  return fmt::format("sql: {}, row_limit: {}", debug_quote(r.sql),
                     r.row_limit ? fmt::format("Some({})", *r.row_limit) : "None");
}
std::string debug_fields(const request::Check& r) { return "sql: " + debug_quote(r.sql); }
std::string debug_fields(const request::Write& r) {
  std::string sets;
  for (const auto& meta : r.result_sets) sets += (sets.empty() ? "" : ", ") + debug_text(meta);
  return fmt::format("path: {}, format: {}, options: {}, result_sets: [{}], template: {}",
                     debug_quote(r.path), debug_quote(r.format), debug_map(r.options), sets,
                     r.template_value ? fmt::format("Some({})", debug_json(*r.template_value))
                                      : "None");
}
std::string debug_fields(const request::Deliver& r) {
  std::string files;
  for (const auto& file : r.files) files += (files.empty() ? "" : ", ") + debug_text(file);
  return fmt::format("local_path: {}, remote_path: {}, files: [{}], connection: {}, options: {}",
                     debug_optional_text(r.local_path), debug_optional_text(r.remote_path),
                     files, debug_map(r.connection), debug_map(r.options));
}
std::string debug_fields(const request::Load& r) { return "name: " + debug_quote(r.name); }

void add_fields(Json& out, const request::Hello& r) {
  out["min_version"] = r.min_version;
  out["max_version"] = r.max_version;
  out["core_version"] = r.core_version;
  if (r.plugin) out["plugin"] = r.plugin->text();
}
void add_fields(Json& out, const request::Validate& r) { out["options"] = r.options; }
void add_fields(Json& out, const request::Open& r) {
  out["connection"] = r.connection;
  out["read_only"] = r.read_only;
}
void add_fields(Json& out, const request::Execute& r) {
  out["sql"] = r.sql;
  if (r.row_limit) out["row_limit"] = *r.row_limit;
}
void add_fields(Json& out, const request::Check& r) { out["sql"] = r.sql; }
void add_fields(Json& out, const request::Write& r) {
  out["path"] = r.path;
  out["format"] = r.format;
  out["options"] = r.options;
  Json sets = Json::array();
  for (const auto& meta : r.result_sets) sets.push_back(to_json(meta));
  // Written even when empty, because the decoder requires result_sets; the files of a deliver are
  // optional there and are left out when empty.
  out["result_sets"] = std::move(sets);
  if (r.template_value) out["template"] = *r.template_value;
}
void add_fields(Json& out, const request::Deliver& r) {
  if (r.local_path) out["local_path"] = *r.local_path;
  if (r.remote_path) out["remote_path"] = *r.remote_path;
  if (!r.files.empty()) {
    Json files = Json::array();
    for (const auto& file : r.files) files.push_back(to_json(file));
    out["files"] = std::move(files);
  }
  out["connection"] = r.connection;
  out["options"] = r.options;
}
void add_fields(Json& out, const request::Load& r) { out["name"] = r.name; }
// Catches the records without fields, whose JSON then has just the type member; a non-template
// overload wins where one exists. A record with fields but no overload would land here without a
// compile error.
template <typename T>
void add_fields(Json&, const T&) {}

template <typename T>
std::string debug_of(const T& r, std::string_view name) {
  // Without a debug_fields() overload the bare name is printed, as in Close; with one, the result
  // is like Check { sql: "x" }. The overloads stand above this template so that the lookup finds
  // them.
  if constexpr (requires { debug_fields(r); }) {
    return fmt::format("{} {{ {} }}", name, debug_fields(r));
  } else {
    return std::string(name);
  }
}

}  // namespace

std::string_view tag(const Request& request) { return kTags[request.index()]; }

Json to_json(const Request& request) {
  Json out = Json::object();
  // Set first because the JSON type keeps insertion order, so the tag leads the message.
  out["type"] = std::string(tag(request));
  std::visit([&](const auto& r) { add_fields(out, r); }, request);
  return out;
}

karvo::Result<Request> decode_request(const Json& value) {
  if (!value.is_object() && !value.is_array()) {
    return karvo::fail(invalid_type(value, "internally tagged enum Request"));
  }
  auto index = read_tag(value);
  if (!index) return karvo::unexpected(std::move(index).error());
  return decode_by_index(value, *index, std::make_index_sequence<std::variant_size_v<Request>>{});
}

std::string debug_text(const Request& request) {
  return std::visit([&](const auto& r) { return debug_of(r, kNames[request.index()]); }, request);
}

}  // namespace karvo_protocol::msg
