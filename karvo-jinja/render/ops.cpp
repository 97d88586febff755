// What every value operation starts from: whether a value may be used,
// its truth, the items a loop visits and its text. Arithmetic, access and
// comparison sit beside this file, one topic each.
#include "karvo-jinja/render/ops.h"

#include <fmt/format.h>

namespace karvo_jinja::render {

// Rejects an undefined even when it is lenient, so a caller that tolerates one has to test for it
// first, as `iterate` does.
Result<void> check_usable(const Value& value) {
  if (value.is_undefined()) return fail(ErrorKind::UndefinedValue);
  if (auto* error = std::get_if<ErrorValue>(&value.storage())) return karvo::unexpected(*error->error);
  return {};
}

Result<bool> truthy(const Value& value, bool strict) {
  struct Truth {
    bool strict;
    Result<bool> operator()(const None&) const { return false; }
    Result<bool> operator()(const Undefined& undefined) const {
      // A lenient undefined is false in both modes; a plain one is false without `strict` and an
      // error with it.
      if (strict && !undefined.lenient) return fail(ErrorKind::UndefinedValue);
      return false;
    }
    Result<bool> operator()(bool flag) const { return flag; }
    Result<bool> operator()(int64_t number) const { return number != 0; }
    Result<bool> operator()(uint64_t number) const { return number != 0; }
    Result<bool> operator()(double number) const { return number != 0.0; }
    Result<bool> operator()(const std::string& text) const { return !text.empty(); }
    Result<bool> operator()(const std::shared_ptr<List>& list) const { return !list->empty(); }
    Result<bool> operator()(const std::shared_ptr<Map>& map) const { return !map->empty(); }
    Result<bool> operator()(const std::shared_ptr<Object>& object) const { return object->truthy(); }
    // An error value has no truth, so its stored error comes back whatever `strict` says.
    Result<bool> operator()(const ErrorValue& error) const { return karvo::unexpected(*error.error); }
  };
  return std::visit(Truth{strict}, value.storage());
}

Result<List> iterate(const Value& value, bool strict) {
  // This has to come before `check_usable`, which would turn the tolerated undefined into an error
  // instead of an empty loop.
  if (auto* undefined = std::get_if<Undefined>(&value.storage()); undefined && (undefined->lenient || !strict)) {
    return List{};
  }
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  // The caller gets a copy of the list, so `reverse_filter` can reorder the result in place
  // without touching the template's value.
  if (auto* list = value.as_list()) return *list;
  if (auto* map = value.as_map()) {
    List keys;
    keys.reserve(map->size());
    for (const auto& entry : *map) keys.push_back(entry.first);
    return keys;
  }
  if (auto* text = value.as_string()) {
    List characters;
    for (auto& character : utf8_chars(*text)) characters.emplace_back(std::move(character));
    return characters;
  }
  if (auto* object = value.as_object()) {
    // An object may decline by returning nothing; it then falls through to the error below, as
    // numbers, booleans and none do.
    if (auto items = object->iterate()) return std::move(*items);
  }
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` is not iterable", value.kind_name()));
}

Result<std::string> to_text(const Value& value) { return to_display(value); }

}  // namespace karvo_jinja::render
