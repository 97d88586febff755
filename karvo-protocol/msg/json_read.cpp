/*
 * Checks the stored kind of a JSON value before converting it, and turns a mismatch into text
 * through invalid_type() and describe_value(). read_u32() narrows what read_u64() accepted, and
 * read_strings() applies read_string() to the elements, so the inner errors pass through
 * unchanged. A null_style given by the caller is handed along that path and only alters the
 * wording for null.
 */
#include "karvo-protocol/msg/json_read.h"

#include <fmt/format.h>

namespace karvo_protocol::msg {

std::string dump_compact(const Json& value) {
  // The -1 keeps the text on one line and false leaves non-ASCII characters unescaped; replace
  // puts U+FFFD for bad bytes where the library's default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string describe_value(const Json& value, NullStyle null_style) {
  switch (value.type()) {
    case Json::value_t::null:
      return null_style == NullStyle::Null ? "null" : "unit value";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      // Goes through the JSON writer so that 1.0 is shown as 1.0 and not as 1.
      return fmt::format("floating point `{}`", dump_compact(value));
    case Json::value_t::string:
      return fmt::format("string {}", dump_compact(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected, NullStyle null_style) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value, null_style), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

karvo::Result<std::string> read_string(const Json& value, NullStyle null_style) {
  if (!value.is_string()) return karvo::fail(invalid_type(value, "a string", null_style));
  return value.get<std::string>();
}

karvo::Result<bool> read_bool(const Json& value, NullStyle null_style) {
  if (!value.is_boolean()) return karvo::fail(invalid_type(value, "a boolean", null_style));
  return value.get<bool>();
}

karvo::Result<std::uint64_t> read_u64(const Json& value, std::string_view expected,
                                      NullStyle null_style) {
  // The parser stores a non-negative integer as unsigned, and is_number_integer() is true for both
  // integer kinds, so this test has to come first. -1 reaches the next branch as an invalid value;
  // 1.0 or an integer beyond 64 bits is stored as a float and ends as an invalid type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    return karvo::fail(fmt::format("invalid value: integer `{}`, expected {}",
                                   value.get<std::int64_t>(), expected));
  }
  return karvo::fail(invalid_type(value, expected, null_style));
}

karvo::Result<std::uint32_t> read_u32(const Json& value) {
  auto wide = read_u64(value, "u32");
  if (!wide) return karvo::unexpected(std::move(wide).error());
  // 4294967295 passes and 4294967296 fails; without this test the cast would drop the upper bits.
  if (*wide > 0xFFFFFFFFull) {
    return karvo::fail(fmt::format("invalid value: integer `{}`, expected u32", *wide));
  }
  return static_cast<std::uint32_t>(*wide);
}

karvo::Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return karvo::fail(invalid_type(value, "f64"));
  // Integers are converted too; above 2^53 they may be rounded.
  return value.get<double>();
}

karvo::Result<std::vector<std::string>> read_strings(const Json& value, NullStyle null_style) {
  if (!value.is_array()) return karvo::fail(invalid_type(value, "a sequence", null_style));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_string(element, null_style);
    if (!text) return karvo::unexpected(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

karvo::Result<Json> read_object(const Json& value, NullStyle null_style) {
  if (!value.is_object()) return karvo::fail(invalid_type(value, "a map", null_style));
  return value;
}

}  // namespace karvo_protocol::msg
