/*
 * Builds one-line text by appending: debug_json picks a form by JSON kind and hands objects to
 * debug_map, which calls debug_json for the member values, so nested data comes out by mutual
 * recursion. Strings and keys go through debug_quote, so a line break in the data cannot split the
 * message.
 */
#include "karvo-protocol/msg/debug_text.h"

#include <fmt/format.h>

#include "karvo-text/unicode.h"

namespace karvo_protocol::msg {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Marks where the character's bytes begin, so that one needing no escape is copied as it
    // arrived rather than encoded again from its scalar.
    std::size_t start = pos;
    auto decoded = karvo_text::unicode::decode_at(text, pos);
    char32_t c = decoded.scalar;
    pos += decoded.length_bytes;
    switch (c) {
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      continue;
    }
    out.append(text.substr(start, pos - start));
  }
  out += '"';
  return out;
}

std::string debug_map(const Json& object) {
  if (object.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(key) + ": " + debug_json(value);
  }
  return out + "}";
}

std::string debug_json(const Json& value) {
  if (value.is_null()) return "Null";
  if (value.is_boolean()) return fmt::format("Bool({})", value.get<bool>() ? "true" : "false");
  if (value.is_number()) return fmt::format("Number({})", dump_compact(value));
  if (value.is_string()) return fmt::format("String({})", debug_quote(value.get<std::string>()));
  if (value.is_array()) {
    std::string out = "Array [";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      out += debug_json(value[i]);
    }
    return out + "]";
  }
  return "Object " + debug_map(value);
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : "None";
}

std::string debug_text(const PluginId& id) {
  return fmt::format("PluginId {{ kind: {}, name: {} }}", kind_name(id.kind), debug_quote(id.name));
}

}  // namespace karvo_protocol::msg
