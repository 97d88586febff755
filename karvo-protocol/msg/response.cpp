/*
 * Converts plugin replies to and from JSON, using the position of a record in the Response variant
 * as the link between its tag, its case name and its C++ type. Encoding writes the tag, then
 * visits the variant so that the matching add_fields overload appends the members. Decoding looks
 * the tag up in kTags, turns its position into a type in decode_by_index, and lets decode_variant
 * fill a fresh record from the field list that specs_for supplies. Failures travel back as error
 * results carrying the message text. The only shared data are constant tables and stateless
 * readers.
 */
#include "karvo-protocol/msg/response.h"

#include <array>

#include <fmt/format.h>

#include "karvo-protocol/msg/field_reader.h"

namespace karvo_protocol::msg {
namespace {

// Order must match the alternatives of Response, because tag() indexes this table by variant index
// and decode_response uses the position found here as that index. With two entries swapped, a
// reply would be decoded as the wrong record. A new record needs an entry here and in kNames,
// overloads of specs_for and add_fields, and a mention in the unknown-variant message.
constexpr std::array<std::string_view, 12> kTags = {
    "hello", "version_mismatch", "describe", "validated", "ok", "result",
    "result_end", "no_result", "written", "delivered", "loaded", "error"};
// Follows the same order as kTags, but serves case_name alone and plays no part in decoding.
constexpr std::array<std::string_view, 12> kNames = {
    "Hello", "VersionMismatch", "Describe", "Validated", "Ok", "Result",
    "ResultEnd", "NoResult", "Written", "Delivered", "Loaded", "Error"};

auto any_string = [](const Json& v) { return read_string(v); };
auto any_strings = [](const Json& v) { return read_strings(v); };
auto any_u64 = [](const Json& v) { return read_u64(v); };

// Matches the lower-case wire names exactly, so `Source` or `sources` is refused with the list of
// accepted names.
karvo::Result<Kind> read_kind(const Json& value) {
  if (!value.is_string()) return karvo::fail(invalid_type(value, "variant identifier"));
  auto text = value.get<std::string>();
  if (text == "source") return Kind::Source;
  if (text == "format") return Kind::Format;
  if (text == "destination") return Kind::Destination;
  return karvo::fail(fmt::format(
      "unknown variant `{}`, expected one of `source`, `format`, `destination`", text));
}

// Builds a list reader out of an element reader. T has to be named by the caller, since it can't
// be deduced from Read.
template <typename T, typename Read>
auto list_of(Read read) {
  // Captures the element reader by value, because the returned lambda outlives this call.
  return [read](const Json& value) -> karvo::Result<std::vector<T>> {
    // Null is refused here rather than read as an empty list; an optional list has to be left out
    // altogether.
    if (!value.is_array()) return karvo::fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    for (const auto& element : value) {
      auto item = read(element);
      // The first bad element ends the read. Its message is passed on unchanged, without a
      // position, and the elements read so far are dropped.
      if (!item) return karvo::unexpected(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  };
}

// Checks for a string first, so a number gets a type error, while text such as `a` reaches
// PluginId::parse and gets its `<kind>/<name>` message.
karvo::Result<PluginId> read_plugin_id(const Json& value) {
  auto text = read_string(value);
  if (!text) return karvo::unexpected(std::move(text).error());
  return PluginId::parse(*text);
}

// Each entry gives the wire name, whether the member is required, and the action that stores it
// into r. An absent member marked false keeps its default, so a hello without provides ends with
// an empty list. The entries refer to r's members, so r must stay alive and in place while they
// are in use.
std::vector<FieldSpec> specs_for(response::Hello& r) {
  return {{"protocol_version", true, store(r.protocol_version, read_u32)},
          {"kind", true, store(r.kind, read_kind)},
          {"name", true, store(r.name, any_string)},
          {"version", true, store(r.version, any_string)},
          {"capabilities", false, store(r.capabilities, any_strings)},
          {"provides", false, store(r.provides, list_of<PluginId>(read_plugin_id))}};
}
std::vector<FieldSpec> specs_for(response::VersionMismatch& r) {
  return {{"min_version", true, store(r.min_version, read_u32)},
          {"max_version", true, store(r.max_version, read_u32)}};
}
std::vector<FieldSpec> specs_for(response::Describe& r) {
  return {{"connection_fields", true,
           store(r.connection_fields, list_of<ConnectionField>(connection_field_from_json))},
          {"option_fields", false,
           store(r.option_fields, list_of<OptionField>(option_field_from_json))}};
}
std::vector<FieldSpec> specs_for(response::Validated& r) {
  return {{"errors", true, store(r.errors, any_strings)}};
}
// With no fields to look for, an ok reply decodes whatever other members it carries.
std::vector<FieldSpec> specs_for(response::Ok&) { return {}; }
std::vector<FieldSpec> specs_for(response::Result& r) {
  return {{"columns", true, store(r.columns, any_strings)}};
}
std::vector<FieldSpec> specs_for(response::ResultEnd& r) {
  return {{"rows", true, store(r.rows, any_u64)}};
}
// store_optional takes null as absent, whereas a list read through store, such as warnings,
// refuses null.
std::vector<FieldSpec> specs_for(response::NoResult& r) {
  return {{"rows_affected", false, store_optional(r.rows_affected, any_u64)}};
}
std::vector<FieldSpec> specs_for(response::Written& r) {
  return {{"files", true, store(r.files, any_strings)},
          {"warnings", false, store(r.warnings, any_strings)}};
}
std::vector<FieldSpec> specs_for(response::Delivered& r) {
  return {{"location", true, store(r.location, any_string)}};
}
std::vector<FieldSpec> specs_for(response::Loaded& r) {
  return {{"relation", true, store(r.relation, any_string)},
          {"rows", true, store(r.rows, any_u64)},
          {"warning", false, store_optional(r.warning, any_string)}};
}
std::vector<FieldSpec> specs_for(response::Error& r) {
  return {{"message", true, store(r.message, any_string)}};
}

template <typename T>
karvo::Result<Response> decode_variant(const Json& value) {
  T record;
  // The specs write into record, so it is declared first and moved from only after read_fields is
  // done. On failure the half-filled record is discarded.
  auto specs = specs_for(record);
  auto read = read_fields(value, specs);
  if (!read) return karvo::unexpected(std::move(read).error());
  return Response{std::move(record)};
}

template <std::size_t... I>
karvo::Result<Response> decode_by_index(const Json& value, std::size_t index,
                                        std::index_sequence<I...>) {
  // Remains only if index matches no alternative, which can't happen while kTags and Response have
  // the same length.
  karvo::Result<Response> out = karvo::fail("unreachable");
  ((index == I ? (out = decode_variant<std::variant_alternative_t<I, Response>>(value), 0) : 0),
   ...);
  return out;
}

// Starts from an explicit array so that an empty list is written as `[]`.
Json strings_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

// Members reach the wire in the order they are assigned, so reordering these lines changes the
// encoded text.
void add_fields(Json& out, const response::Hello& r) {
  out["protocol_version"] = r.protocol_version;
  out["kind"] = std::string(kind_text(r.kind));
  out["name"] = r.name;
  out["version"] = r.version;
  out["capabilities"] = strings_json(r.capabilities);
  // Left out when empty, unlike capabilities, which is written even as `[]`. The decoder requires
  // neither.
  if (!r.provides.empty()) {
    Json provides = Json::array();
    for (const auto& id : r.provides) provides.push_back(id.text());
    out["provides"] = std::move(provides);
  }
}
void add_fields(Json& out, const response::VersionMismatch& r) {
  out["min_version"] = r.min_version;
  out["max_version"] = r.max_version;
}
void add_fields(Json& out, const response::Describe& r) {
  Json connection = Json::array();
  for (const auto& field : r.connection_fields) connection.push_back(to_json(field));
  out["connection_fields"] = std::move(connection);
  if (!r.option_fields.empty()) {
    Json options = Json::array();
    for (const auto& field : r.option_fields) options.push_back(to_json(field));
    out["option_fields"] = std::move(options);
  }
}
void add_fields(Json& out, const response::Validated& r) { out["errors"] = strings_json(r.errors); }
void add_fields(Json& out, const response::Result& r) { out["columns"] = strings_json(r.columns); }
void add_fields(Json& out, const response::ResultEnd& r) { out["rows"] = r.rows; }
void add_fields(Json& out, const response::NoResult& r) {
  // Tests whether a count is present, not its value, so 0 rows is still written.
  if (r.rows_affected) out["rows_affected"] = *r.rows_affected;
}
void add_fields(Json& out, const response::Written& r) {
  out["files"] = strings_json(r.files);
  if (!r.warnings.empty()) out["warnings"] = strings_json(r.warnings);
}
void add_fields(Json& out, const response::Delivered& r) { out["location"] = r.location; }
void add_fields(Json& out, const response::Loaded& r) {
  out["relation"] = r.relation;
  out["rows"] = r.rows;
  if (r.warning) out["warning"] = *r.warning;
}
void add_fields(Json& out, const response::Error& r) { out["message"] = r.message; }
// Adds nothing, but std::visit needs an overload for every alternative to compile.
void add_fields(Json&, const response::Ok&) {}

}  // namespace

std::string_view tag(const Response& response) { return kTags[response.index()]; }
std::string_view case_name(const Response& response) { return kNames[response.index()]; }

Json to_json(const Response& response) {
  Json out = Json::object();
  // Set before the visit so that "type" comes first in the text.
  out["type"] = std::string(tag(response));
  std::visit([&](const auto& r) { add_fields(out, r); }, response);
  return out;
}

std::string encode_response(const Response& response) { return dump_compact(to_json(response)); }

// Checks run from the outside in: object, "type" present, "type" a string, tag known, and only
// then the fields. Unlike requests, replies have no array form.
karvo::Result<Response> decode_response(const Json& value) {
  if (!value.is_object()) {
    return karvo::fail(invalid_type(value, "internally tagged enum Response"));
  }
  // Must come before the lookup below, since indexing a const value can't add a missing key.
  if (!value.contains("type")) return karvo::fail(missing_field("type"));
  const Json& tag_value = value["type"];
  if (!tag_value.is_string()) return karvo::fail(invalid_type(tag_value, "variant identifier"));
  auto text = tag_value.get<std::string>();
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == text) {
      return decode_by_index(value, i, std::make_index_sequence<std::variant_size_v<Response>>{});
    }
  }
  // The names are spelled out by hand here and must be kept in step with kTags.
  return karvo::fail(fmt::format(
      "unknown variant `{}`, expected one of `hello`, `version_mismatch`, `describe`, "
      "`validated`, `ok`, `result`, `result_end`, `no_result`, `written`, `delivered`, "
      "`loaded`, `error`",
      text));
}

}  // namespace karvo_protocol::msg
