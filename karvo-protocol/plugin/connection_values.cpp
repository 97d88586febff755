/*
 * Looks up one key in a connection and converts its value, reporting a wrong type as absent rather
 * than throwing. All readers go through find, and conn_required adds an error to the result of
 * conn_str.
 */
#include "karvo-protocol/plugin/connection_values.h"

#include <fmt/format.h>

namespace karvo_protocol::plugin {

namespace {

using msg::Json;

const Json* find(const Json& connection, std::string_view key) {
  if (!connection.is_object()) return nullptr;
  const auto member = connection.find(std::string(key));
  // The pointer leads into `connection`, so it must not outlive it.
  return member == connection.end() ? nullptr : &*member;
}

}  // namespace

std::optional<std::string> conn_str(const Json& connection, std::string_view key) {
  const Json* value = find(connection, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<bool> conn_bool(const Json& connection, std::string_view key) {
  const Json* value = find(connection, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // Any other string is a definite false, not nothing: `True` and `no` both end here.
  return text == "1" || text == "yes" || text == "true";
}

karvo::Result<std::string> conn_required(const Json& connection, std::string_view key) {
  auto text = conn_str(connection, key);
  // A value of the wrong type gets the same message as a missing one.
  if (!text) return karvo::fail(fmt::format("the profile output needs a `{}` field", key));
  return std::move(*text);
}

}  // namespace karvo_protocol::plugin
