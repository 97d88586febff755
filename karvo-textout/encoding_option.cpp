/*
 * Passes a string label found in the options on to lookup_encoding and turns a refusal into a
 * one-element list; an empty list means nothing to complain about.
 */
#include "karvo-textout/encoding_option.h"

#include <fmt/format.h>

#include "karvo-textout/encoding.h"

namespace karvo_textout {

std::vector<std::string> encoding_errors(const nlohmann::ordered_json& options) {
  if (!options.is_object()) return {};
  auto found = options.find("encoding");
  if (found == options.end() || !found->is_string()) return {};
  const std::string label = found->get<std::string>();
  if (lookup_encoding(label)) return {};
  return {fmt::format("unknown or unsupported `encoding` \"{}\"", label)};
}

}  // namespace karvo_textout
