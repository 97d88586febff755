// Access into template values: attributes, items (negative indexes count
// from the end; strings index by character), slices, the dotted paths that
// filters' `attribute=` arguments take, and calls.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Maps a key to a position, or to nothing when it isn't an integer or falls outside. With size 3,
// -1 becomes 2, while -4 becomes -1 and is rejected. Bools are refused explicitly because as_wide
// would read them as 0 or 1.
std::optional<size_t> normalise_index(const Value& key, size_t size) {
  auto wide = as_wide(key);
  if (!wide || key.is_bool()) return std::nullopt;
  const Wide index = *wide < 0 ? *wide + static_cast<Wide>(size) : *wide;
  if (index < 0 || index >= static_cast<Wide>(size)) return std::nullopt;
  return static_cast<size_t>(index);
}

// An empty optional is a success meaning "no bound given", which slice replaces by a default that
// depends on the direction.
Result<std::optional<Wide>> slice_bound(const Value& bound) {
  if (bound.is_none()) return std::optional<Wide>{};
  if (auto wide = as_wide(bound)) return std::optional<Wide>{*wide};
  return fail(ErrorKind::InvalidOperation, "slice indices must be integers or none");
}

/// The item at a path part made of digits. A number past the 64-bit range is
/// no index or key any value holds, so it reads as undefined.
Result<Value> item_at_digits(const Value& value, std::string_view digits) {
  uint64_t index = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The key is passed as an integer, not as the text of its digits, so lists and strings can be
  // indexed by it.
  if (parsed.ec == std::errc()) return get_item(value, Value(index));
  // get_item makes this check itself; this branch skips get_item, so it has to repeat it.
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  return Value(Undefined{});
}

}  // namespace

// A missing name is not a failure: the result is an undefined value that carries the name. Only an
// unusable value, or an object's own lookup, gives an error.
Result<Value> get_attr(const Value& value, std::string_view name) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto* map = value.as_map()) {
    if (const Value* found = map->find(name)) return *found;
    return Value(Undefined{std::string(name)});
  }
  if (auto* object = value.as_object()) return object->attribute(name);
  return Value(Undefined{std::string(name)});
}

Result<Value> get_item(const Value& value, const Value& key) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto usable = check_usable(key); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto* map = value.as_map()) {
    if (const Value* found = map->find(key)) return *found;
    return Value(Undefined{});
  }
  if (auto* list = value.as_list()) {
    if (auto index = normalise_index(key, list->size())) return (*list)[*index];
    return Value(Undefined{});
  }
  if (auto* text = value.as_string()) {
    // Splitting first makes the index count characters rather than bytes, at the cost of walking
    // the whole string on each lookup.
    auto chars = utf8_chars(*text);
    if (auto index = normalise_index(key, chars.size())) return Value(chars[*index]);
    return Value(Undefined{});
  }
  if (auto* object = value.as_object()) return object->item(key);
  // Maps and objects have returned by now, so get_attr can only produce an undefined value here,
  // but one that carries the name.
  if (auto* name = key.as_string()) return get_attr(value, *name);
  return Value(Undefined{});
}

Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  List items;
  const bool is_string = value.is_string();
  // Strings are cut into characters so that both kinds share the index arithmetic below; the
  // pieces are joined again at the end.
  if (is_string) {
    for (auto& character : utf8_chars(*value.as_string())) items.emplace_back(std::move(character));
  } else if (auto* list = value.as_list()) {
    items = *list;
  } else {
    return fail(ErrorKind::InvalidOperation, fmt::format("`{}` can't be sliced", value.kind_name()));
  }
  auto start_bound = slice_bound(start);
  auto stop_bound = slice_bound(stop);
  auto step_bound = slice_bound(step);
  if (!start_bound || !stop_bound || !step_bound) {
    return fail(ErrorKind::InvalidOperation, "slice indices must be integers or none");
  }
  const Wide size = static_cast<Wide>(items.size());
  const Wide stride = step_bound->value_or(1);
  if (stride == 0) return fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  // Python's clamping: into [0, size] going forwards, [-1, size - 1] going backwards.
  auto clamp = [&](std::optional<Wide> bound, Wide fallback) {
    // The fallback skips the negative-index rule on purpose. Going backwards the default stop is
    // -1, meaning "before the first item"; adding the size would turn it into the last item and
    // leave the slice empty.
    if (!bound) return fallback;
    const Wide index = *bound < 0 ? *bound + size : *bound;
    if (stride > 0) return std::clamp<Wide>(index, 0, size);
    return std::clamp<Wide>(index, -1, size - 1);
  };
  // With five items, `[1:-1]` runs from 1 to 4 and takes 1, 2, 3; `[::-1]` runs from 4 to -1 and
  // takes 4 down to 0.
  const Wide from = clamp(*start_bound, stride > 0 ? 0 : size - 1);
  const Wide to = clamp(*stop_bound, stride > 0 ? size : -1);
  List out;
  std::string text;
  for (Wide i = from; stride > 0 ? i < to : i > to; i += stride) {
    if (is_string) {
      text += *items[static_cast<size_t>(i)].as_string();
    } else {
      out.push_back(items[static_cast<size_t>(i)]);
    }
  }
  if (is_string) return Value(std::move(text));
  return Value(std::move(out));
}

// Walks the path one part at a time, feeding each result into the next lookup: `a.0.b` looks up
// "a", then integer 0, then "b". A lookup error ends the walk.
Result<Value> get_path(const Value& value, std::string_view path) {
  Value current = value;
  size_t start = 0;
  // The comparison includes the end so that an empty path, or one ending in a dot, still looks up
  // an empty part.
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    const std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const bool digits =
        !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto next = digits ? item_at_digits(current, part) : get_item(current, Value(part));
    if (!next) return next;
    current = std::move(*next);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

Result<Value> call_value(const Value& value, const Args& args) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto* object = value.as_object(); object && object->is_callable()) return object->call(args);
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` is not callable", value.kind_name()));
}

}  // namespace karvo_jinja::render
