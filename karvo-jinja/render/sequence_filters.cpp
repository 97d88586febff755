// Built-in filters on lists and maps: length, first, sort, groupby, ...
// select, reject and map, which apply tests and filters, are in select_filters.cpp.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Reads `attribute` (dotted, or comma-separated for sort) of an item; the
// identity when no attribute is given.
Result<Value> key_of(const Value& item, const std::string* attribute) {
  // The sort, sum and join filters call this without checking for an attribute, since null simply
  // means the item is its own key.
  if (!attribute) return item;
  return get_path(item, *attribute);
}

// Folds a value that is itself a string and leaves others as they are. Strings inside a list are
// not reached, so a key made of several parts needs its parts folded before they are put together.
Value lowered(Value value, bool case_sensitive) {
  if (!case_sensitive && value.is_string()) return Value(to_lower(*value.as_string()));
  return value;
}

/// The sort key of `item`: its attribute (or the item), lower-cased unless case matters.
Result<Value> sort_key(const Value& item, const std::string* attribute, bool case_sensitive) {
  auto key = key_of(item, attribute);
  if (!key) return key;
  return lowered(std::move(*key), case_sensitive);
}

Result<Value> length_filter(const Value& input, const Args&) {
  // Text is counted in characters, as `iterate` would visit them, not in bytes.
  if (auto* text = input.as_string()) return Value(static_cast<int64_t>(utf8_length(*text)));
  if (auto* list = input.as_list()) return Value(static_cast<int64_t>(list->size()));
  if (auto* map = input.as_map()) return Value(static_cast<int64_t>(map->size()));
  if (auto* object = input.as_object()) {
    // The object's own length is preferred; building its items just to count them is the second
    // choice.
    if (auto length = object->length()) return Value(static_cast<int64_t>(*length));
    if (auto items = object->iterate()) return Value(static_cast<int64_t>(items->size()));
  }
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` has no length", input.kind_name()));
}

Result<Value> join_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "join", {"d", "attribute"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto separator = params->string(0);
  if (!separator) return karvo::unexpected(std::move(separator.error()));
  auto attribute = params->string(1);
  if (!attribute) return karvo::unexpected(std::move(attribute.error()));
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  std::string out;
  for (size_t i = 0; i < items->size(); ++i) {
    // The outer `*` opens the result and the inner one the pointer, which is null when no
    // separator was given. The test on `i` puts the separator between items: three items with ", "
    // give "a, b, c".
    if (i && *separator) out += **separator;
    auto item = key_of((*items)[i], *attribute);
    if (!item) return karvo::unexpected(std::move(item.error()));
    auto text = to_text(*item);
    if (!text) return karvo::unexpected(std::move(text.error()));
    out += *text;
  }
  return Value(std::move(out));
}

/// Sorts keyed pairs by key, stable; the first failed comparison is the error.
Result<void> sort_by_key(std::vector<std::pair<Value, Value>>& keyed, bool reverse) {
  // `std::stable_sort` can't pass on a failed comparison, so the comparator notes the first error
  // and calls the pair equal. The order is then meaningless, and the caller gets the error
  // instead.
  std::optional<Error> error;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& left, const auto& right) {
    // Swapping the operands keeps equal keys in input order when reversed. With keys 1, 2, 1 for
    // a, b, c the result is b, a, c, whereas sorting upwards and turning the list round would give
    // b, c, a.
    auto ordering = reverse ? order(right.first, left.first) : order(left.first, right.first);
    if (!ordering) {
      if (!error) error = ordering.error();
      return false;
    }
    return *ordering < 0;
  });
  if (error) return karvo::unexpected(std::move(*error));
  return {};
}

// Works in three steps: compute a key per item, sort the pairs of key and item, then drop the
// keys. Keys are computed once per item, and a bad attribute fails before the sort starts.
Result<Value> sort_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "sort", {"reverse", "case_sensitive", "attribute"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto reverse = params->flag(0, false);
  if (!reverse) return karvo::unexpected(std::move(reverse.error()));
  auto case_sensitive = params->flag(1, false);
  if (!case_sensitive) return karvo::unexpected(std::move(case_sensitive.error()));
  auto attribute = params->string(2);
  if (!attribute) return karvo::unexpected(std::move(attribute.error()));
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  std::vector<std::string> attributes;
  if (*attribute) {
    auto parts = call_method(Value(**attribute), "split", Args{{Value(",")}, {}});
    if (!parts) return karvo::unexpected(std::move(parts.error()));
    // Trimming lets "age, name" work: the split leaves " name" with its space, which would
    // otherwise be looked up as part of the name.
    for (auto& part : *parts->as_list()) attributes.push_back(strip(*part.as_string(), nullptr, true, true));
  }
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : *items) {
    Value key;
    // Several attributes make a list key with its parts in the order they were named, so the first
    // attribute comes first in the comparison. A single attribute, or none, uses the bare value as
    // key.
    if (attributes.size() > 1) {
      List parts;
      for (const auto& name : attributes) {
        auto part = sort_key(item, &name, *case_sensitive);
        if (!part) return karvo::unexpected(std::move(part.error()));
        parts.push_back(*part);
      }
      key = Value(std::move(parts));
    } else {
      auto whole = sort_key(item, attributes.empty() ? nullptr : &attributes[0], *case_sensitive);
      if (!whole) return karvo::unexpected(std::move(whole.error()));
      key = *whole;
    }
    keyed.emplace_back(std::move(key), item);
  }
  if (auto sorted = sort_by_key(keyed, *reverse); !sorted) return karvo::unexpected(std::move(sorted.error()));
  List out;
  // The original items go out, so lower-casing affects the order but not the output.
  for (auto& entry : keyed) out.push_back(std::move(entry.second));
  return Value(std::move(out));
}

/// What unique, min and max read: their two arguments and the items.
struct KeyedItems {
  // When false, string keys are lower-cased before they are compared.
  bool case_sensitive = false;
  /// Points into the call's arguments; null when not given.
  const std::string* attribute = nullptr;
  // A list of its own from `iterate`, not a view of the input.
  List items;
};

// The local `params` ends with this call, but `attribute` stays valid because it points into
// `args`. The result must therefore be used while the caller's `args` are alive.
Result<KeyedItems> keyed_items(const Value& input, const Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {"case_sensitive", "attribute"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto case_sensitive = params->flag(0, false);
  if (!case_sensitive) return karvo::unexpected(std::move(case_sensitive.error()));
  auto attribute = params->string(1);
  if (!attribute) return karvo::unexpected(std::move(attribute.error()));
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  return KeyedItems{*case_sensitive, *attribute, std::move(*items)};
}

Result<Value> unique_filter(const Value& input, const Args& args) {
  auto keyed = keyed_items(input, args, "unique");
  if (!keyed) return karvo::unexpected(std::move(keyed.error()));
  List seen;
  List out;
  for (auto& item : keyed->items) {
    auto key = sort_key(item, keyed->attribute, keyed->case_sensitive);
    if (!key) return karvo::unexpected(std::move(key.error()));
    // A linear search needs nothing but equality from the keys, so values without a hash or an
    // order work too. The cost grows with the square of the number of distinct keys.
    if (std::any_of(seen.begin(), seen.end(), [&](const Value& earlier) { return values_equal(earlier, *key); })) {
      continue;
    }
    seen.push_back(*key);
    // The first of several equal items is kept in its own spelling: "b", "A", "a" gives "b", "A"
    // unless case matters.
    out.push_back(item);
  }
  return Value(std::move(out));
}

Result<Value> min_max(const Value& input, const Args& args, bool want_max) {
  auto keyed = keyed_items(input, args, want_max ? "max" : "min");
  if (!keyed) return karvo::unexpected(std::move(keyed.error()));
  const List& items = keyed->items;
  // An empty input gives an undefined value instead of an error, and it also keeps `items[best]`
  // below within range.
  if (items.empty()) return Value(Undefined{});
  size_t best = 0;
  Value best_key;
  for (size_t i = 0; i < items.size(); ++i) {
    auto key = sort_key(items[i], keyed->attribute, keyed->case_sensitive);
    if (!key) return karvo::unexpected(std::move(key.error()));
    // The first item sets the starting key without a comparison, so a list of one succeeds even if
    // its value has no order.
    if (i == 0) {
      best_key = *key;
      continue;
    }
    auto ordering = order(*key, best_key);
    if (!ordering) return karvo::unexpected(std::move(ordering.error()));
    // A tie doesn't replace the best so far, so the earliest item wins: for "a", "A" with case
    // ignored, both `min` and `max` return "a".
    if (want_max ? *ordering > 0 : *ordering < 0) {
      best = i;
      best_key = *key;
    }
  }
  // With an attribute, the whole item is returned, not the attribute that won.
  return items[best];
}

Result<Value> sum_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "sum", {"attribute", "start"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto attribute = params->string(0);
  if (!attribute) return karvo::unexpected(std::move(attribute.error()));
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  // An empty input returns the start value unchanged. With start 10, the items 1, 2 and 3 give 10,
  // 11, 13 and then 16.
  Value total = params->value_or(1, Value(0));
  for (auto& item : *items) {
    auto addend = key_of(item, *attribute);
    if (!addend) return karvo::unexpected(std::move(addend.error()));
    // Uses the same addition as the template's `+`, so the types it accepts and its errors are
    // those of `binary_op`.
    auto next = binary_op(syntax::BinaryOp::Add, total, *addend);
    if (!next) return karvo::unexpected(std::move(next.error()));
    total = std::move(*next);
  }
  return total;
}

Result<Value> dictsort_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "dictsort", {"case_sensitive", "by", "reverse"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto case_sensitive = params->flag(0, false);
  if (!case_sensitive) return karvo::unexpected(std::move(case_sensitive.error()));
  auto by = params->string(1);
  if (!by) return karvo::unexpected(std::move(by.error()));
  auto reverse = params->flag(2, false);
  if (!reverse) return karvo::unexpected(std::move(reverse.error()));
  const Map* map = input.as_map();
  if (!map) {
    return fail(ErrorKind::InvalidOperation, fmt::format("`dictsort` needs a map, not `{}`", input.kind_name()));
  }
  // `by` may be null, which selects the key; the pointer has to be tested before its text is
  // compared.
  const bool by_value = *by && **by == "value";
  if (*by && !by_value && **by != "key") {
    return fail(ErrorKind::InvalidOperation, "you can only sort by either \"key\" or \"value\"");
  }
  List pairs;
  // Each entry becomes a two-item list, key first, so that a position can serve as the sort
  // attribute.
  for (const auto& [key, value] : *map) pairs.emplace_back(List{key, value});
  // The positions must follow the parameter order of `sort_filter`: reverse, case_sensitive,
  // attribute. The attribute is an index into the pair, so for b=1, a=2 the path "0" puts a first
  // and "1" puts b first.
  Args sort_args{{Value(*reverse), Value(*case_sensitive), Value(by_value ? "1" : "0")}, {}};
  return sort_filter(Value(std::move(pairs)), sort_args);
}

Result<Value> batch_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "batch", {"linecount", "fill_with"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  // A missing count becomes 0 and so fails the positive check below, without a test of its own.
  auto line_count = params->integer(0, 0);
  if (!line_count) return karvo::unexpected(std::move(line_count.error()));
  if (*line_count <= 0) return fail(ErrorKind::InvalidOperation, "`batch` needs a positive count");
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  List out;
  List current;
  for (auto& item : *items) {
    current.push_back(item);
    // `std::exchange` moves the full batch out and leaves an empty list ready for the next one.
    if (static_cast<int64_t>(current.size()) == *line_count) out.emplace_back(std::exchange(current, List{}));
  }
  // Nothing is left over when the item count is a multiple of the batch size, so no empty batch is
  // added.
  if (!current.empty()) {
    // Five items in threes with fill 0 give 1, 2, 3 and 4, 5, 0. Without a fill, or with none, the
    // last batch stays at 4, 5.
    if (const Value* fill = params->get(1); fill && !fill->is_none()) {
      while (static_cast<int64_t>(current.size()) < *line_count) current.push_back(*fill);
    }
    out.emplace_back(std::move(current));
  }
  return Value(std::move(out));
}

// One group of `groupby`: `grouper` and `list` by name, or unpacked in a loop.
class GroupObject : public Object {
 public:
  GroupObject(Value grouper, List items) : grouper_(std::move(grouper)), items_(std::move(items)) {}
  std::string type_name() const override { return "group"; }
  ObjectShape shape() const override { return ObjectShape::Sequence; }
  Value attribute(std::string_view name) const override {
    if (name == "grouper") return grouper_;
    // Hands out a copy of the list, so changing the returned list leaves the group's own items in
    // place.
    if (name == "list") return Value(items_);
    return Undefined{std::string(name)};
  }
  Value item(const Value& key) const override {
    // Positions 0 and 1 must match the order used by `iterate`, so that indexing and unpacking
    // agree. Other keys, negative indexes included, go to the base class.
    if (auto index = key.as_int(); index && (*index == 0 || *index == 1)) return *index == 0 ? grouper_ : Value(items_);
    return Object::item(key);
  }
  // Counts the two parts of the pair, not the members of the group; those are counted through
  // `list`.
  std::optional<size_t> length() const override { return 2; }
  std::optional<List> iterate() const override { return List{grouper_, Value(items_)}; }
  Result<std::string> display() const override { return to_display(Value(List{grouper_, Value(items_)})); }

 private:
  Value grouper_;
  List items_;
};

Result<Value> groupby_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "groupby", {"attribute", "default", "case_sensitive"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  const Value* attribute = params->get(0);
  if (!attribute) return fail(ErrorKind::MissingArgument, "`groupby` needs an attribute");
  // Converting to text lets a number be given as the path, so `groupby(0)` groups lists by their
  // first item.
  auto path = to_text(*attribute);
  if (!path) return karvo::unexpected(std::move(path.error()));
  auto case_sensitive = params->flag(2, false);
  if (!case_sensitive) return karvo::unexpected(std::move(case_sensitive.error()));
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  // Computes an item's key in two forms: folded for sorting and comparing, unfolded for the name
  // the group shows.
  auto key_for = [&](const Value& item, bool fold) -> Result<Value> {
    auto key = get_path(item, *path);
    if (!key) return key;
    // The default stands in for an undefined attribute and is folded like a real key, so it joins
    // a group whose key differs just in case.
    if (key->is_undefined() && params->get(1)) return lowered(*params->get(1), !fold);
    return lowered(std::move(*key), !fold);
  };
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : *items) {
    auto key = key_for(item, !*case_sensitive);
    if (!key) return karvo::unexpected(std::move(key.error()));
    keyed.emplace_back(std::move(*key), item);
  }
  // The loop below gathers neighbours with equal keys, so without this sort one key could yield
  // several groups. Being stable, it keeps members in input order.
  if (auto sorted = sort_by_key(keyed, false); !sorted) return karvo::unexpected(std::move(sorted.error()));
  List out;
  // There is no step in the header: `first` jumps to `next`, the start of the following run.
  for (size_t first = 0; first < keyed.size();) {
    size_t next = first;
    List group;
    while (next < keyed.size() && values_equal(keyed[next].first, keyed[first].first)) {
      group.push_back(keyed[next++].second);
    }
    // The sorted keys may be lower-cased, so the shown key is read again from the first member.
    // "Oslo" followed by "oslo" gives one group named "Oslo".
    auto grouper = key_for(group.front(), false);
    if (!grouper) return karvo::unexpected(std::move(grouper.error()));
    out.emplace_back(std::shared_ptr<Object>(std::make_shared<GroupObject>(std::move(*grouper), std::move(group))));
    first = next;
  }
  return Value(std::move(out));
}

Result<Value> reverse_filter(const Value& input, const Args&) {
  auto items = iterate(input, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  std::reverse(items->begin(), items->end());
  // `iterate` split the text into characters, so it is joined again here: "abc" gives "cba". Other
  // inputs come back as a list, for a map its keys in reverse.
  if (input.is_string()) {
    std::string out;
    for (auto& character : *items) out += *character.as_string();
    return Value(std::move(out));
  }
  return Value(std::move(*items));
}

}  // namespace

// Unlike the filters built from `core` in select_filters.cpp, these keep no reference to it.
void register_sequence_filters(Core& core) {
  auto& filters = core.filters;
  filters["groupby"] = groupby_filter;
  filters["length"] = length_filter;
  filters["count"] = length_filter;
  filters["join"] = join_filter;
  filters["sort"] = sort_filter;
  filters["unique"] = unique_filter;
  filters["min"] = [](const Value& input, const Args& args) { return min_max(input, args, false); };
  filters["max"] = [](const Value& input, const Args& args) { return min_max(input, args, true); };
  filters["sum"] = sum_filter;
  filters["dictsort"] = dictsort_filter;
  filters["batch"] = batch_filter;
  // Follows `iterate`, so a string gives its characters and a map its keys.
  filters["list"] = [](const Value& input, const Args&) -> Result<Value> {
    auto items = iterate(input, true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    return Value(std::move(*items));
  };
  filters["first"] = [](const Value& input, const Args&) -> Result<Value> {
    auto items = iterate(input, true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    // As with `min` and `max`, an empty input gives an undefined value, and the failure comes
    // later if a template uses it strictly.
    return items->empty() ? Value(Undefined{}) : items->front();
  };
  filters["last"] = [](const Value& input, const Args&) -> Result<Value> {
    auto items = iterate(input, true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    return items->empty() ? Value(Undefined{}) : items->back();
  };
  filters["reverse"] = reverse_filter;
  filters["items"] = [](const Value& input, const Args&) -> Result<Value> {
    // Checking here gives objects and undefined values this filter's own message, and they don't
    // reach the method lookup.
    if (!input.is_map()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`items` needs a map, not `{}`", input.kind_name()));
    }
    return call_method(input, "items", Args{});
  };
  filters["attr"] = [](const Value& input, const Args& args) -> Result<Value> {
    auto params = Params::bind(args, "attr", {"name"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    auto name = params->string(0);
    if (!name) return karvo::unexpected(std::move(name.error()));
    // The name is null when it was left out or is none, so this must come before `**name`.
    if (!*name) return fail(ErrorKind::MissingArgument, "`attr` needs a name");
    return get_attr(input, **name);
  };
}

}  // namespace karvo_jinja::render
