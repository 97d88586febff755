// Methods of strings, maps and lists as templates call them (`s.upper()`,
// `d.items()`).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "karvo-jinja/environment.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// A null `argument` means it wasn't given, and the message then says "nothing". The pointer
// returned refers into the argument's own value, so it is good only as long as that value lives.
Result<const std::string*> need_string(const Value* argument, std::string_view owner) {
  if (argument && argument->is_string()) return argument->as_string();
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` needs a string argument, not `{}`", owner,
                                                       argument ? argument->kind_name() : "nothing"));
}

// The cast is needed because isspace is undefined for negative values, which bytes of non-ASCII
// text are where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

/// Python's `str.split` without a separator: runs of whitespace split, ends are dropped.
List split_on_whitespace(const std::string& text, int64_t max_splits) {
  List parts;
  size_t begin = 0;
  while (true) {
    while (begin < text.size() && is_space(text[begin])) ++begin;
    // Whitespace is skipped before this test, so trailing blanks add no empty part and a blank
    // text gives an empty list.
    if (begin >= text.size()) break;
    // Once the limit is reached, the rest becomes one last part with its inner whitespace kept: "a
    // b  c" with a limit of 1 gives "a" and "b  c". A negative limit means no limit.
    if (max_splits >= 0 && static_cast<int64_t>(parts.size()) == max_splits) {
      size_t end = text.size();
      while (end > begin && is_space(text[end - 1])) --end;
      parts.emplace_back(text.substr(begin, end - begin));
      break;
    }
    size_t end = begin;
    while (end < text.size() && !is_space(text[end])) ++end;
    parts.emplace_back(text.substr(begin, end - begin));
    begin = end;
  }
  return parts;
}

// Unlike the whitespace form, this keeps empty parts: "a,,b" gives "a", "" and "b". With a limit
// of 1, "a,b,c" gives "a" and "b,c". The separator must not be empty, as the search would then
// keep matching at the same place; split_method checks that first.
List split(const std::string& text, const std::string* separator, int64_t max_splits) {
  if (!separator) return split_on_whitespace(text, max_splits);
  List parts;
  size_t start = 0;
  while (max_splits < 0 || static_cast<int64_t>(parts.size()) < max_splits) {
    const size_t at = text.find(*separator, start);
    if (at == std::string::npos) break;
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator->size();
  }
  // Whatever follows the last separator is always added, so the result has at least one part, even
  // for an empty text.
  parts.emplace_back(text.substr(start));
  return parts;
}

// Replaces up to `count` matches from the left, or all of them when `count` is negative. The
// search resumes after each match in the source text, so inserted text is never searched again.
std::string replace_all(const std::string& text, const std::string& from, const std::string& to, int64_t count) {
  // An empty `from` matches before each character and once at the end: "ab" with "-" becomes
  // "-a-b-", and with a count of 2 it becomes "-a-b". Stepping through utf8_chars keeps multi-byte
  // characters whole.
  if (from.empty()) {
    std::string out;
    int64_t replaced = 0;
    for (auto& character : utf8_chars(text)) {
      if (count < 0 || replaced < count) {
        out += to;
        ++replaced;
      }
      out += character;
    }
    if (count < 0 || replaced < count) out += to;
    return out;
  }
  std::string out;
  size_t start = 0;
  int64_t replaced = 0;
  while (count < 0 || replaced < count) {
    const size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
    ++replaced;
  }
  out.append(text, start, std::string::npos);
  return out;
}

Result<bool> affix_match(const std::string& text, const Value& argument, bool prefix) {
  auto matches = [&](const std::string& affix) {
    // Without this test the subtraction below would wrap around for an affix longer than the text.
    if (affix.size() > text.size()) return false;
    return prefix ? text.compare(0, affix.size(), affix) == 0
                  : text.compare(text.size() - affix.size(), affix.size(), affix) == 0;
  };
  if (auto* affix = argument.as_string()) return matches(*affix);
  // One matching item is enough. Items that aren't strings are passed over, and an empty list
  // matches nothing.
  if (auto* list = argument.as_list()) {
    for (const auto& item : *list) {
      if (auto* affix = item.as_string(); affix && matches(*affix)) return true;
    }
    return false;
  }
  return fail(ErrorKind::InvalidOperation, "startswith/endswith need a string or a list of strings");
}

/// Binds `args` to no parameters, for methods that take none.
Result<void> no_arguments(const Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {});
  if (!params) return karvo::unexpected(std::move(params.error()));
  return {};
}

// A null separator selects splitting on whitespace, and -1 as the default for `maxsplit` means no
// limit.
Result<Value> split_method(const std::string& text, const Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {"sep", "maxsplit"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto separator = params->string(0);
  if (!separator) return karvo::unexpected(std::move(separator.error()));
  auto max_splits = params->integer(1, -1);
  if (!max_splits) return karvo::unexpected(std::move(max_splits.error()));
  // An empty separator would keep split() from advancing, so it has to be refused here.
  if (*separator && (*separator)->empty()) return fail(ErrorKind::InvalidOperation, "empty separator");
  return Value(split(text, *separator, *max_splits));
}

Result<Value> replace_method(const std::string& text, const Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {"old", "new", "count"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  // Both `old` and `new` are required, because need_string also fails for an argument that wasn't
  // given. Only `count` has a default, and its -1 replaces every match.
  auto from = need_string(params->get(0), owner);
  if (!from) return karvo::unexpected(std::move(from.error()));
  auto to = need_string(params->get(1), owner);
  if (!to) return karvo::unexpected(std::move(to.error()));
  auto count = params->integer(2, -1);
  if (!count) return karvo::unexpected(std::move(count.error()));
  return Value(replace_all(text, **from, **to, *count));
}

// The string the method is called on goes between the items. Each item passes through to_text, so
// numbers can be joined too: `", ".join([1, 2])` gives "1, 2".
Result<Value> join_method(const std::string& separator, const Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {"iterable"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  if (!params->get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an argument", owner));
  auto items = iterate(*params->get(0), true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  std::string out;
  for (size_t i = 0; i < items->size(); ++i) {
    if (i) out += separator;
    auto text = to_text((*items)[i]);
    if (!text) return karvo::unexpected(std::move(text.error()));
    out += *text;
  }
  return Value(std::move(out));
}

/// count, find, rfind and index: positions count characters, not bytes.
Result<Value> search_method(const std::string& text, std::string_view name, const Args& args,
                            std::string_view owner) {
  auto params = Params::bind(args, owner, {"sub"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto wanted = need_string(params->get(0), owner);
  if (!wanted) return karvo::unexpected(std::move(wanted.error()));
  const std::string& sub = **wanted;
  if (name == "count") {
    // The empty string is found before every character and at the end, so "abc" gives 4. It needs
    // this separate answer because the loop below would never move on.
    if (sub.empty()) return Value(static_cast<int64_t>(utf8_length(text) + 1));
    int64_t count = 0;
    // Resuming after the whole match counts without overlap, so "aa" occurs once in "aaa".
    for (size_t at = text.find(sub); at != std::string::npos; at = text.find(sub, at + sub.size())) ++count;
    return Value(count);
  }
  const size_t at = name == "rfind" ? text.rfind(sub) : text.find(sub);
  if (at == std::string::npos) {
    // `index` differs from `find` only here: it fails where `find` and `rfind` return -1.
    if (name == "index") return fail(ErrorKind::InvalidOperation, "substring not found");
    return Value(int64_t{-1});
  }
  // `at` is a byte offset, so the characters before it are counted. In "éa", "a" is at byte 2 but
  // at position 1.
  return Value(static_cast<int64_t>(utf8_length(std::string_view(text).substr(0, at))));
}

/// isdigit, isalpha, isalnum, isspace (ASCII classes), isupper and islower.
Result<Value> class_method(const std::string& text, std::string_view name, const Args& args,
                           std::string_view owner) {
  if (auto bound = no_arguments(args, owner); !bound) return karvo::unexpected(std::move(bound.error()));
  // all_of is true for an empty range, so the empty string has to be answered separately.
  if (text.empty()) return Value(false);
  // The second comparison asks for at least one letter that has case: "A1" is upper, while "12" is
  // neither upper nor lower.
  if (name == "isupper") return Value(to_upper(text) == text && to_lower(text) != text);
  if (name == "islower") return Value(to_lower(text) == text && to_upper(text) != text);
  // The last choice catches every remaining name, so string_method must send only the names
  // handled here; a new one would be tested as whitespace.
  auto in_class = name == "isdigit"   ? ::isdigit
                  : name == "isalpha" ? ::isalpha
                  : name == "isalnum" ? ::isalnum
                                      : ::isspace;
  return Value(
      std::all_of(text.begin(), text.end(), [&](char c) { return in_class(static_cast<unsigned char>(c)) != 0; }));
}

// Picks the method by name and returns a new value, leaving `text` as it is. `owner` is the name
// that error messages show, such as "str.split".
Result<Value> string_method(const std::string& text, std::string_view name, const Args& args) {
  const auto owner = fmt::format("str.{}", name);
  if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
    if (auto bound = no_arguments(args, owner); !bound) return karvo::unexpected(std::move(bound.error()));
    if (name == "upper") return Value(to_upper(text));
    if (name == "lower") return Value(to_lower(text));
    if (name == "title") return Value(title_case(text));
    return Value(capitalize(text));
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    auto params = Params::bind(args, owner, {"chars"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    auto chars = params->string(0);
    if (!chars) return karvo::unexpected(std::move(chars.error()));
    // The two flags choose the ends to strip: `lstrip` turns off the right one, `rstrip` the left
    // one, and `strip` keeps both on.
    return Value(strip(text, *chars, name != "rstrip", name != "lstrip"));
  }
  if (name == "split") return split_method(text, args, owner);
  if (name == "replace") return replace_method(text, args, owner);
  if (name == "startswith" || name == "endswith") {
    auto params = Params::bind(args, owner, {"prefix"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (!params->get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an argument", owner));
    auto matched = affix_match(text, *params->get(0), name == "startswith");
    if (!matched) return karvo::unexpected(std::move(matched.error()));
    return Value(*matched);
  }
  if (name == "join") return join_method(text, args, owner);
  if (name == "count" || name == "find" || name == "rfind" || name == "index") {
    return search_method(text, name, args, owner);
  }
  if (name == "format") {
    // The arguments go through unbound, since the format string itself decides which positions and
    // keywords it needs.
    auto formatted = python_str_format(text, args);
    if (!formatted) return karvo::unexpected(std::move(formatted.error()));
    return Value(std::move(*formatted));
  }
  if (name == "isdigit" || name == "isalpha" || name == "isalnum" || name == "isspace" || name == "isupper" ||
      name == "islower") {
    return class_method(text, name, args, owner);
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("string has no method named `{}`", name));
}

// Works on the caller's map directly, so `update` changes it in place and returns None. `items`,
// `keys` and `values` copy into a new list, which later changes to the map don't resize.
Result<Value> map_method(Map& map, std::string_view name, const Args& args) {
  const auto owner = fmt::format("dict.{}", name);
  if (name == "items" || name == "keys" || name == "values") {
    if (auto bound = no_arguments(args, owner); !bound) return karvo::unexpected(std::move(bound.error()));
    List out;
    out.reserve(map.size());
    for (const auto& [key, value] : map) {
      if (name == "items") {
        out.emplace_back(List{key, value});
      } else {
        out.push_back(name == "keys" ? key : value);
      }
    }
    return Value(std::move(out));
  }
  if (name == "get") {
    auto params = Params::bind(args, owner, {"key", "default"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (!params->get(0)) return fail(ErrorKind::MissingArgument, "`dict.get` needs a key");
    // The default is used only when the key is absent; a key that holds None returns that None.
    if (const Value* found = map.find(*params->get(0))) return *found;
    return params->value_or(1, Value(None{}));
  }
  if (name == "update") {
    auto params = Params::bind(args, owner, {"other"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (params->get(0) && params->get(0)->is_map()) {
      for (const auto& [key, value] : *params->get(0)->as_map()) map.set(key, value);
    }
    for (const auto& [key, value] : args.keyword) map.set(Value(key), value);
    return Value(None{});
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("map has no method named `{}`", name));
}

// Changes the list it is given: `append` and `extend` return None, and `pop` returns the item it
// removed.
Result<Value> list_method(List& list, std::string_view name, const Args& args) {
  const auto owner = fmt::format("list.{}", name);
  if (name == "append") {
    auto params = Params::bind(args, owner, {"item"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (!params->get(0)) return fail(ErrorKind::MissingArgument, "`list.append` needs an item");
    list.push_back(*params->get(0));
    return Value(None{});
  }
  if (name == "extend") {
    auto params = Params::bind(args, owner, {"items"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (!params->get(0)) return fail(ErrorKind::MissingArgument, "`list.extend` needs items");
    // The items are gathered before anything is inserted, so a value that can't be iterated leaves
    // the list unchanged.
    auto items = iterate(*params->get(0), true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    list.insert(list.end(), items->begin(), items->end());
    return Value(None{});
  }
  if (name == "pop") {
    auto params = Params::bind(args, owner, {"index"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    auto index = params->integer(0, -1);
    if (!index) return karvo::unexpected(std::move(index.error()));
    const auto size = static_cast<int64_t>(list.size());
    // A negative index counts from the end: with three items -1 becomes 2, while -4 becomes -1 and
    // is refused. On an empty list the default -1 stays -1, so `pop` fails there too.
    const int64_t position = *index < 0 ? *index + size : *index;
    if (position < 0 || position >= size) return fail(ErrorKind::InvalidOperation, "pop index out of range");
    // Copied before the erase, which would leave a reference to the element invalid.
    Value popped = list[static_cast<size_t>(position)];
    list.erase(list.begin() + position);
    return popped;
  }
  if (name == "index" || name == "count") {
    auto params = Params::bind(args, owner, {"item"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    if (!params->get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an item", owner));
    int64_t count = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!values_equal(list[i], *params->get(0))) continue;
      // `index` stops at the first equal item, while `count` goes through the whole list. With no
      // match `index` fails and `count` gives 0.
      if (name == "index") return Value(static_cast<int64_t>(i));
      ++count;
    }
    if (name == "index") return fail(ErrorKind::InvalidOperation, "item is not in the list");
    return Value(count);
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("list has no method named `{}`", name));
}

}  // namespace

// Entry point for `value.name(args)`. It refuses unusable values first and then chooses by the
// kind of value. Lists and maps are passed on by reference, so methods that change them act on the
// container behind `value`, although the parameter is const.
Result<Value> call_method(const Value& value, std::string_view name, const Args& args) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto* text = value.as_string()) return string_method(*text, name, args);
  if (auto* map = value.as_map()) {
    // A callable stored in the map wins over a built-in method of the same name, so a map with a
    // macro under "items" calls that macro. An entry that isn't callable doesn't hide the method.
    if (const Value* entry = map->find(name); entry && entry->is_object() && entry->as_object()->is_callable()) {
      return entry->as_object()->call(args);
    }
    return map_method(*map, name, args);
  }
  if (auto* list = value.as_list()) return list_method(*list, name, args);
  if (auto* object = value.as_object()) {
    // Attributes are tried before the object's own methods, which is how a macro exported by an
    // imported module gets called. `attribute` must outlive the call because `callee` points into
    // it.
    Value attribute = object->attribute(name);
    if (auto* callee = attribute.as_object(); callee && callee->is_callable()) return callee->call(args);
    return object->call_method(name, args);
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("{} has no method named `{}`", value.kind_name(), name));
}

}  // namespace karvo_jinja::render
