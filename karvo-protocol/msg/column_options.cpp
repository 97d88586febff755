/*
 * Turns column options into JSON and back, and into a debug text. The map functions handle each
 * column through the single-record ones, so both levels share the same rules for members. Reading
 * stops at the first bad value and returns its error instead of a partial result.
 */
#include "karvo-protocol/msg/column_options.h"

#include <fmt/format.h>

#include "karvo-protocol/msg/debug_text.h"

namespace karvo_protocol::msg {

Json to_json(const ColumnOptions& options) {
  Json out = Json::object();
  // Tests presence, not content: an empty text is still written, while an unset one leaves no
  // member.
  if (options.format) out["format"] = *options.format;
  if (options.formula) out["formula"] = *options.formula;
  if (options.total) out["total"] = *options.total;
  return out;
}

Json to_json(const ColumnOptionsMap& columns) {
  Json out = Json::object();
  for (const auto& [name, options] : columns) out[name] = to_json(options);
  return out;
}

karvo::Result<ColumnOptions> column_options_from_json(const Json& value) {
  if (!value.is_object()) {
    return karvo::fail(invalid_type(value, "struct ColumnOptions", NullStyle::Unit));
  }
  ColumnOptions options;
  for (const auto& [key, member] : value.items()) {
    std::optional<std::string>* slot = key == "format"    ? &options.format
                                       : key == "formula" ? &options.formula
                                       : key == "total"   ? &options.total
                                                          : nullptr;
    // Unknown members are skipped whatever their type, and null counts as unset, so {"format":
    // null, "width": 5} reads as options with nothing set.
    if (slot == nullptr || member.is_null()) continue;
    auto text = read_string(member, NullStyle::Unit);
    if (!text) return karvo::unexpected(std::move(text).error());
    *slot = std::move(*text);
  }
  return options;
}

karvo::Result<ColumnOptionsMap> column_options_map_from_json(const Json& value) {
  if (!value.is_object()) return karvo::fail(invalid_type(value, "a map", NullStyle::Unit));
  ColumnOptionsMap columns;
  for (const auto& [name, member] : value.items()) {
    auto options = column_options_from_json(member);
    // Null is not forgiven at this level: {"a": null} fails the whole map.
    if (!options) return karvo::unexpected(std::move(options).error());
    columns[name] = std::move(*options);
  }
  return columns;
}

std::string debug_text(const ColumnOptions& options) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("ColumnOptions {{ format: {}, formula: {}, total: {} }}",
                     debug_optional_text(options.format), debug_optional_text(options.formula),
                     debug_optional_text(options.total));
}

}  // namespace karvo_protocol::msg
