/*
 * Compares a JSON object of option values with a list of declared fields and gathers messages in
 * one list. The object's keys are looked up among the fields first; then the fields are walked and
 * each value is looked up in the object. A value passes through presence, template, type, range
 * and choices in that order, and the first step that settles it ends the check for that field. The
 * helpers keep no state and work on the field and JSON value handed down to them.
 */
#include "karvo-protocol/options/check.h"

#include <fmt/format.h>

#include <optional>

#include "karvo-protocol/options/show.h"
#include "karvo-text/unicode.h"

namespace karvo_protocol::options {

namespace {

using msg::Json;

// The match is exact, so `Header` does not find `header`. The pointer refers into `fields` and
// lives no longer than that vector's elements.
const OptionField* find_field(const std::vector<OptionField>& fields, std::string_view key) {
  for (const OptionField& field : fields) {
    if (field.name == key) return &field;
  }
  return nullptr;
}

std::string unknown_key(Kind kind, std::string_view name, const std::vector<OptionField>& fields,
                        std::string_view key) {
  // With no fields the list of expected names would be blank, so this case gets its own wording.
  if (fields.empty()) {
    return fmt::format("the `{}` {} takes no options, but got `{}`; check the key's spelling", name,
                       kind_text(kind), key);
  }
  std::string expected;
  for (const OptionField& field : fields) {
    if (!expected.empty()) expected += ", ";
    expected += field.name;
  }
  return fmt::format("unknown option `{}` for {} `{}`; expected one of {}", key, kind_text(kind),
                     name, expected);
}

bool accepts(OptionType type, const Json& value) {
  switch (type) {
    case OptionType::String:
      return value.is_string();
    case OptionType::Char:
      // The string test must come first, because get_ref throws on another type. Characters are
      // counted, not bytes: a two-byte "é" gives 1 and passes, "" gives 0 and "ab" gives 2.
      return value.is_string() && karvo_text::unicode::count_scalars(value.get_ref<const std::string&>()) == 1;
    case OptionType::Boolean:
      return value.is_boolean();
    case OptionType::Integer:
      // The JSON parser stores 2.0 and 5e0 as floating point, so both are refused here although
      // their values are whole.
      return value.is_number_integer();
    case OptionType::Number:
      return value.is_number();
    case OptionType::Strings: {
      // A lone string is accepted as well as an array. An empty array passes, since the loop finds
      // no element to refuse.
      if (value.is_string()) return true;
      if (!value.is_array()) return false;
      for (const Json& element : value) {
        if (!element.is_string()) return false;
      }
      return true;
    }
    case OptionType::List:
      return value.is_array();
    case OptionType::Map:
      return value.is_object();
    case OptionType::Any:
      return true;
  }
  return false;
}

std::string_view type_description(OptionType type) {
  switch (type) {
    case OptionType::String:
      return "a string";
    case OptionType::Char:
      return "a single character";
    case OptionType::Boolean:
      return "true or false";
    case OptionType::Integer:
      return "a whole number";
    case OptionType::Number:
      return "a number";
    case OptionType::Strings:
      return "a string or a list of strings";
    case OptionType::List:
      return "a list";
    case OptionType::Map:
      return "a map";
    case OptionType::Any:
      return "any value";
  }
  return "";
}

bool is_numeric(OptionType type) {
  return type == OptionType::Integer || type == OptionType::Number;
}

std::string range_suffix(const OptionField& field) {
  // Bounds on a non-numeric field are ignored here just as in in_range, so a message doesn't
  // mention a limit that was not applied.
  if (!is_numeric(field.type)) return "";
  if (field.min && field.max) {
    return fmt::format(" from {} to {}", number(*field.min), number(*field.max));
  }
  if (field.min) return fmt::format(" of at least {}", number(*field.min));
  if (field.max) return fmt::format(" of at most {}", number(*field.max));
  return "";
}

// Both bounds are inclusive: with a maximum of 1048575, 1048575 passes and 1048576 fails.
bool in_range(const OptionField& field, const Json& value) {
  if (!is_numeric(field.type)) return true;
  const double x = value.get<double>();
  if (field.min && x < *field.min) return false;
  if (field.max && x > *field.max) return false;
  return true;
}

std::optional<std::string> check_field(const OptionField& field, const Json& options) {
  // find() on anything but an object gives end(): no option is present.
  const auto member = options.find(field.name);
  // An explicit null counts as absent. The end() test has to come first, since the iterator can't
  // be dereferenced there.
  if (member == options.end() || member->is_null()) {
    if (!field.required) return std::nullopt;
    return fmt::format("`{}` is required", field.name);
  }
  const Json& value = *member;
  // Templates leave before the type test, so text can stand in for a number or boolean. This also
  // skips the choices and satisfies a required field.
  if (value.is_string() && is_template(value.get_ref<const std::string&>())) return std::nullopt;
  // The order matters: in_range converts to double, which throws for a string, so accepts must
  // have refused that value already.
  if (!accepts(field.type, value) || !in_range(field, value)) {
    return fmt::format("`{}` must be {}{}", field.name, type_description(field.type),
                       range_suffix(field));
  }
  // Choices apply to string values alone; a list in a Strings field or a number in an Any field
  // passes without being compared.
  if (!value.is_string() || field.choices.empty()) return std::nullopt;
  for (const std::string& choice : field.choices) {
    if (value.get_ref<const std::string&>() == choice) return std::nullopt;
  }
  return fmt::format("`{}` must be {}", field.name, one_of(field.choices));
}

}  // namespace

std::vector<std::string> check(Kind kind, std::string_view name,
                               const std::vector<OptionField>& fields, const Json& options) {
  std::vector<std::string> errors;
  if (options.is_object()) {
    for (const auto& member : options.items()) {
      if (find_field(fields, member.key()) != nullptr) continue;
      errors.push_back(unknown_key(kind, name, fields, member.key()));
    }
  }
  // This runs even when `options` is not an object, so required fields are still reported as
  // missing.
  for (const OptionField& field : fields) {
    if (auto error = check_field(field, options)) errors.push_back(std::move(*error));
  }
  return errors;
}

}  // namespace karvo_protocol::options
