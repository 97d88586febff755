/*
 * Reads whole numbers and texts out of template values and builds the errors for arguments of the
 * wrong shape. The error helpers only build a value; the caller returns it, so the order of checks
 * lies with the caller.
 */
#include "karvo-core/dates/template_args.h"

#include <fmt/format.h>

namespace karvo_core::dates {

namespace kj = karvo_jinja;

// Looks only at the signed 64-bit alternative, with no conversion. 18446744073709551615 gives none
// here although it is a whole number, so together with `is_whole` a caller can tell a number too
// large from a value of another type.
std::optional<std::int64_t> exact_i64(const kj::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.storage())) return *i;
  return std::nullopt;
}

bool is_whole(const kj::Value& value) { return value.is_integer(); }

kj::Error wrong_type(std::string_view owner, std::string_view name, std::string_view expected,
                     const kj::Value& value) {
  return kj::Error::make(
      kj::ErrorKind::InvalidOperation,
      fmt::format("`{}` needs {} for `{}`, not `{}`", owner, expected, name, value.kind_name()));
}

kj::Error missing(std::string_view owner, std::string_view name) {
  return kj::Error::make(kj::ErrorKind::MissingArgument,
                         fmt::format("`{}` is missing the argument `{}`", owner, name));
}

kj::Error unexpected_keyword(std::string_view owner, std::string_view key) {
  return kj::Error::make(kj::ErrorKind::InvalidOperation,
                         fmt::format("`{}` got an unexpected keyword argument `{}`", owner, key));
}

kj::Error too_many(std::string_view owner, std::size_t count, std::size_t given) {
  return kj::Error::make(
      kj::ErrorKind::TooManyArguments,
      fmt::format("`{}` takes at most {} argument(s), {} given", owner, count, given));
}

kj::Result<std::string> text_arg(const kj::Value* value, std::string_view owner,
                                 std::string_view name) {
  // Null has to be ruled out first, as `wrong_type` reads the kind from the value.
  if (!value) return karvo::unexpected(missing(owner, name));
  if (const auto* text = value->as_string()) return *text;
  return karvo::unexpected(wrong_type(owner, name, "a string", *value));
}

}  // namespace karvo_core::dates
