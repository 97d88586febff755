/*
 * Reads a port from a connection object by sorting the value by its JSON type. Texts go to
 * from_text, which accepts digits or fails; numbers are handled by how they are stored, and what
 * can't be a port by its kind falls back to the default. Both routes share one upper limit and one
 * error text.
 */
#include "karvo-protocol/plugin/connection_port.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

namespace karvo_protocol::plugin {

namespace {

using msg::Json;

constexpr std::uint64_t kMaxPort = std::numeric_limits<std::uint16_t>::max();

karvo::Result<std::uint16_t> invalid(std::string_view key, std::string_view shown) {
  return karvo::fail(fmt::format("invalid `{}` `{}`", key, shown));
}

karvo::Result<std::uint16_t> from_text(std::string_view key, const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The error shows `text`, not `digits`, so a lone `+` appears as it was written.
  if (digits.empty()) return invalid(key, text);
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return invalid(key, text);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `value` at or below 655359, so a text of any length can't
    // overflow it. Leading zeros are harmless: `00021` gives 21.
    if (value > kMaxPort) return invalid(key, text);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

karvo::Result<std::uint16_t> conn_port(const Json& connection, std::string_view key,
                                       std::uint16_t default_port) {
  if (!connection.is_object()) return default_port;
  const auto member = connection.find(std::string(key));
  if (member == connection.end()) return default_port;
  const Json& value = *member;
  if (value.is_string()) return from_text(key, value.get_ref<const std::string&>());
  // Must precede the is_number_integer test, which is true for unsigned values too: read as
  // signed, 18446744073709551615 would turn into -1 and give the default instead of an error.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > kMaxPort) return invalid(key, value.dump());
    return static_cast<std::uint16_t>(number);
  }
  if (value.is_number_integer()) {
    // Signed storage holds a non-negative number only when it was written so.
    const auto number = value.get<std::int64_t>();
    if (number < 0) return default_port;
    if (static_cast<std::uint64_t>(number) > kMaxPort) return invalid(key, value.dump());
    return static_cast<std::uint16_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Runs before the limit check, so 70000.5 gives the default while 70000.0 is refused.
    if (!std::isfinite(number) || number < 0 || number != std::floor(number)) return default_port;
    if (number > static_cast<double>(kMaxPort)) return invalid(key, value.dump());
    return static_cast<std::uint16_t>(number);
  }
  return default_port;
}

}  // namespace karvo_protocol::plugin
