// Either record may come as an object or as an array of its members by
// position; both forms go through the same member readers.
#include "plugins/xlsx/template/payload.h"

#include <fmt/format.h>

#include <array>

namespace karvo_plugin_xlsx::template_ {
namespace {

using karvo_protocol::msg::Json;

// The order is the contract of the array form: a member's position here is its index in the
// incoming array, so index 0 is `sheet`, 3 is `anchor` and 6 is `cell`. Moving a name or inserting
// one changes what existing arrays mean.
constexpr std::array<const char*, 9> kBindingMembers = {"sheet",  "query", "result_index", "anchor", "header",
                                                        "columns", "cell",  "value",        "column"};
constexpr std::array<const char*, 3> kPayloadMembers = {"file", "bindings", "values"};

// Strict on purpose: numbers and booleans aren't turned into text. `where` opens the message, so
// callers pass the whole place, such as "binding 2: member `anchor`".
karvo::Result<std::string> string_of(const Json& value, const std::string& where) {
  if (!value.is_string()) return karvo::fail(fmt::format("{} must be a string", where));
  return value.get<std::string>();
}

/// The binding's members by name, from either form; absent ones left out.
karvo::Result<std::map<std::string, const Json*>> members_of(const Json& value, const std::string& where,
                                                             const char* const* names, std::size_t count,
                                                             std::size_t least) {
  // The pointers lead into `value` and nothing is copied, so the map must not outlive the JSON it
  // was read from.
  std::map<std::string, const Json*> members;
  if (value.is_object()) {
    // Looking up the known names instead of walking the object is what lets unknown members pass
    // unnoticed.
    for (std::size_t i = 0; i < count; ++i) {
      const auto found = value.find(names[i]);
      if (found != value.end()) members[names[i]] = &*found;
    }
    return members;
  }
  if (value.is_array()) {
    // Bindings pass 9 for both limits, so an array must fill its unused places with null; the
    // payload passes 1 and 3, so the file alone is enough. The upper limit also keeps `names[i]`
    // below within its table.
    if (value.size() < least || value.size() > count) {
      return karvo::fail(least == count ? fmt::format("{} as an array must hold {} members", where, count)
                                        : fmt::format("{} as an array must hold {} to {} members", where, least, count));
    }
    for (std::size_t i = 0; i < value.size(); ++i) members[names[i]] = &value[i];
    return members;
  }
  return karvo::fail(fmt::format("{} must be an object or an array", where));
}

// Settles only presence and types; which kind of binding it is follows from the members that end
// up set. `index` is 0-based, while messages count from 1.
karvo::Result<Binding> read_binding(const Json& value, std::size_t index) {
  const std::string where = fmt::format("binding {}", index + 1);
  auto members = members_of(value, where, kBindingMembers.data(), kBindingMembers.size(), kBindingMembers.size());
  if (!members) return karvo::unexpected(std::move(members).error());
  // Null is the same as absent for every member but `sheet`.
  const auto member = [&](const char* name) -> const Json* {
    const auto found = members->find(name);
    return found == members->end() || found->second->is_null() ? nullptr : found->second;
  };
  const auto named = [&](const char* name) { return fmt::format("{}: member `{}`", where, name); };
  Binding binding;
  // Read past the `member` helper, so a null sheet fails as not being a string and an absent one
  // as missing.
  const auto sheet = members->find("sheet");
  if (sheet == members->end()) return karvo::fail(fmt::format("{}: member `sheet` is missing", where));
  auto sheet_text = string_of(*sheet->second, named("sheet"));
  if (!sheet_text) return karvo::unexpected(std::move(sheet_text).error());
  binding.sheet = std::move(*sheet_text);
  for (const auto& [name, target] : {std::pair{"query", &binding.query}, std::pair{"column", &binding.column}}) {
    if (const Json* found = member(name)) {
      auto text = string_of(*found, named(name));
      if (!text) return karvo::unexpected(std::move(text).error());
      *target = std::move(*text);
    }
  }
  // Unlike `query` and `column`, which stay empty strings when absent, these targets are
  // optionals, so an absent member remains distinct from an empty text.
  for (const auto& [name, target] : {std::pair{"anchor", &binding.anchor}, std::pair{"cell", &binding.cell}}) {
    if (const Json* found = member(name)) {
      auto text = string_of(*found, named(name));
      if (!text) return karvo::unexpected(std::move(text).error());
      *target = std::move(*text);
    }
  }
  if (const Json* found = member("result_index")) {
    // Unsigned numbers skip the sign test, because one above the int64 maximum would not survive
    // being read as signed. Zero passes; -1 and 1.5 are refused.
    if (!found->is_number_integer() || (!found->is_number_unsigned() && found->get<std::int64_t>() < 0)) {
      return karvo::fail(fmt::format("{} must be a non-negative integer", named("result_index")));
    }
    binding.result_index = found->get<std::uint64_t>();
  }
  if (const Json* found = member("header")) {
    if (!found->is_boolean()) return karvo::fail(fmt::format("{} must be a boolean", named("header")));
    binding.header = found->get<bool>();
  }
  if (const Json* found = member("columns")) {
    if (!found->is_array()) return karvo::fail(fmt::format("{} must be an array of strings", named("columns")));
    std::vector<std::string> columns;
    for (const Json& entry : *found) {
      auto text = string_of(entry, fmt::format("{} entry {}", named("columns"), columns.size() + 1));
      if (!text) return karvo::unexpected(std::move(text).error());
      columns.push_back(std::move(*text));
    }
    // An empty array still sets the optional, so it stays distinguishable from an absent or null
    // `columns`.
    binding.columns = std::move(columns);
  }
  // The text is checked for its type but not kept: the binding only notes that it has one, and the
  // rendered texts travel in the payload's `values`.
  if (const Json* found = member("value")) {
    auto text = string_of(*found, named("value"));
    if (!text) return karvo::unexpected(std::move(text).error());
    binding.has_value = true;
  }
  return binding;
}

// Only `file` is required. Null isn't taken as absent at this level: a null `bindings` or `values`
// fails its type check, in contrast to the optional members of a binding.
karvo::Result<Payload> read(const Json& value) {
  auto members = members_of(value, "the payload", kPayloadMembers.data(), kPayloadMembers.size(), 1);
  if (!members) return karvo::unexpected(std::move(members).error());
  Payload payload;
  const auto file = members->find("file");
  if (file == members->end()) return karvo::fail("member `file` is missing");
  auto file_text = string_of(*file->second, "member `file`");
  if (!file_text) return karvo::unexpected(std::move(file_text).error());
  payload.file = std::move(*file_text);
  if (const auto found = members->find("bindings"); found != members->end()) {
    if (!found->second->is_array()) return karvo::fail("member `bindings` must be an array");
    for (const Json& entry : *found->second) {
      // The size before the push is the index of this entry, since the first bad binding ends the
      // read.
      auto binding = read_binding(entry, payload.bindings.size());
      if (!binding) return karvo::unexpected(std::move(binding).error());
      payload.bindings.push_back(std::move(*binding));
    }
  }
  if (const auto found = members->find("values"); found != members->end()) {
    if (!found->second->is_object()) return karvo::fail("member `values` must be an object");
    for (const auto& [key, text] : found->second->items()) {
      if (!text.is_string()) return karvo::fail(fmt::format("member `values`: `{}` must be a string", key));
      payload.values.emplace(key, text.get<std::string>());
    }
  }
  return payload;
}

}  // namespace

// Adds the common prefix in one place, so the readers above word their errors without it.
karvo::Result<Payload> read_payload(const Json& value) {
  auto payload = read(value);
  if (!payload) return karvo::fail(fmt::format("invalid template payload: {}", payload.error()));
  return payload;
}

}  // namespace karvo_plugin_xlsx::template_
