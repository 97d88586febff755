// Methods of strings, maps and lists as templates call them (`s.upper()`,
// `d.items()`).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "karvo-jinja/render/ops.h"
#include "karvo-jinja/render/params.h"

namespace karvo_jinja::render {
namespace {

Result<const std::string*> need_string(const Value* v, std::string_view owner) {
  if (v && v->is_string()) return v->as_string();
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` needs a string argument, not `{}`", owner, v ? v->kind_name() : "nothing"));
}

List split(const std::string& s, const std::string* sep, int64_t maxsplit) {
  List parts;
  if (!sep) {
    size_t i = 0;
    while (true) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size()) break;
      if (maxsplit >= 0 && static_cast<int64_t>(parts.size()) == maxsplit) {
        size_t end = s.size();
        while (end > i && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
        parts.emplace_back(s.substr(i, end - i));
        break;
      }
      size_t j = i;
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      parts.emplace_back(s.substr(i, j - i));
      i = j;
    }
    return parts;
  }
  size_t start = 0;
  while (maxsplit < 0 || static_cast<int64_t>(parts.size()) < maxsplit) {
    size_t at = s.find(*sep, start);
    if (at == std::string::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep->size();
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string replace_all(const std::string& s, const std::string& from, const std::string& to, int64_t count) {
  if (from.empty()) {
    std::string out;
    int64_t n = 0;
    for (auto& c : utf8_chars(s)) {
      if (count < 0 || n < count) {
        out += to;
        ++n;
      }
      out += c;
    }
    if (count < 0 || n < count) out += to;
    return out;
  }
  std::string out;
  size_t start = 0;
  int64_t n = 0;
  while (count < 0 || n < count) {
    size_t at = s.find(from, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out += to;
    start = at + from.size();
    ++n;
  }
  out.append(s, start, std::string::npos);
  return out;
}

Result<bool> affix_match(const std::string& s, const Value& arg, bool prefix) {
  auto test = [&](const std::string& a) {
    if (a.size() > s.size()) return false;
    return prefix ? s.compare(0, a.size(), a) == 0 : s.compare(s.size() - a.size(), a.size(), a) == 0;
  };
  if (auto* a = arg.as_string()) return test(*a);
  if (auto* l = arg.as_list()) {
    for (const auto& item : *l) {
      if (auto* a = item.as_string(); a && test(*a)) return true;
    }
    return false;
  }
  return fail(ErrorKind::InvalidOperation, "startswith/endswith need a string or a list of strings");
}

Result<Value> string_method(const std::string& s, std::string_view name, const Args& args) {
  auto owner = fmt::format("str.{}", name);
  if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
    KJ_TRY(p, Params::bind(args, owner, {}));
    (void)p;
    if (name == "upper") return Value(to_upper(s));
    if (name == "lower") return Value(to_lower(s));
    if (name == "title") return Value(title_case(s));
    return Value(capitalize(s));
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    KJ_TRY(p, Params::bind(args, owner, {"chars"}));
    KJ_TRY(chars, p.string(0));
    return Value(strip(s, chars, name != "rstrip", name != "lstrip"));
  }
  if (name == "split") {
    KJ_TRY(p, Params::bind(args, owner, {"sep", "maxsplit"}));
    KJ_TRY(sep, p.string(0));
    KJ_TRY(maxsplit, p.integer(1, -1));
    if (sep && sep->empty()) return fail(ErrorKind::InvalidOperation, "empty separator");
    return Value(split(s, sep, maxsplit));
  }
  if (name == "replace") {
    KJ_TRY(p, Params::bind(args, owner, {"old", "new", "count"}));
    KJ_TRY(from_ptr, need_string(p.get(0), owner));
    const std::string& from = *from_ptr;
    KJ_TRY(to_ptr, need_string(p.get(1), owner));
    const std::string& to = *to_ptr;
    KJ_TRY(count, p.integer(2, -1));
    return Value(replace_all(s, from, to, count));
  }
  if (name == "startswith" || name == "endswith") {
    KJ_TRY(p, Params::bind(args, owner, {"prefix"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an argument", owner));
    KJ_TRY(r, affix_match(s, *p.get(0), name == "startswith"));
    return Value(r);
  }
  if (name == "join") {
    KJ_TRY(p, Params::bind(args, owner, {"iterable"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an argument", owner));
    KJ_TRY(items, iterate(*p.get(0), true));
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += s;
      KJ_TRY(text, to_text(items[i]));
      out += text;
    }
    return Value(std::move(out));
  }
  if (name == "count" || name == "find" || name == "rfind" || name == "index") {
    KJ_TRY(p, Params::bind(args, owner, {"sub"}));
    KJ_TRY(sub_ptr, need_string(p.get(0), owner));
    const std::string& sub = *sub_ptr;
    if (name == "count") {
      if (sub.empty()) return Value(static_cast<int64_t>(utf8_length(s) + 1));
      int64_t n = 0;
      for (size_t at = s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size())) ++n;
      return Value(n);
    }
    size_t at = name == "rfind" ? s.rfind(sub) : s.find(sub);
    if (at == std::string::npos) {
      if (name == "index") return fail(ErrorKind::InvalidOperation, "substring not found");
      return Value(int64_t{-1});
    }
    return Value(static_cast<int64_t>(utf8_length(std::string_view(s).substr(0, at))));
  }
  if (name == "format") {
    KJ_TRY(text, python_str_format(s, args));
    return Value(std::move(text));
  }
  if (name == "isdigit" || name == "isalpha" || name == "isalnum" || name == "isspace" || name == "isupper" ||
      name == "islower") {
    KJ_TRY(p, Params::bind(args, owner, {}));
    (void)p;
    if (s.empty()) return Value(false);
    if (name == "isupper") return Value(to_upper(s) == s && to_lower(s) != s);
    if (name == "islower") return Value(to_lower(s) == s && to_upper(s) != s);
    auto pred = name == "isdigit" ? ::isdigit : name == "isalpha" ? ::isalpha : name == "isalnum" ? ::isalnum : ::isspace;
    return Value(std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; }));
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("string has no method named `{}`", name));
}

Result<Value> map_method(Map& m, std::string_view name, const Args& args) {
  auto owner = fmt::format("dict.{}", name);
  if (name == "items" || name == "keys" || name == "values") {
    KJ_TRY(p, Params::bind(args, owner, {}));
    (void)p;
    List out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) {
      if (name == "items") {
        out.emplace_back(List{k, v});
      } else {
        out.push_back(name == "keys" ? k : v);
      }
    }
    return Value(std::move(out));
  }
  if (name == "get") {
    KJ_TRY(p, Params::bind(args, owner, {"key", "default"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, "`dict.get` needs a key");
    if (const Value* v = m.find(*p.get(0))) return *v;
    return p.value_or(1, Value(None{}));
  }
  if (name == "update") {
    KJ_TRY(p, Params::bind(args, owner, {"other"}));
    if (p.get(0) && p.get(0)->is_map()) {
      for (const auto& [k, v] : *p.get(0)->as_map()) m.set(k, v);
    }
    for (const auto& [k, v] : args.keyword) m.set(Value(k), v);
    return Value(None{});
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("map has no method named `{}`", name));
}

Result<Value> list_method(List& l, std::string_view name, const Args& args) {
  auto owner = fmt::format("list.{}", name);
  if (name == "append") {
    KJ_TRY(p, Params::bind(args, owner, {"item"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, "`list.append` needs an item");
    l.push_back(*p.get(0));
    return Value(None{});
  }
  if (name == "extend") {
    KJ_TRY(p, Params::bind(args, owner, {"items"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, "`list.extend` needs items");
    KJ_TRY(items, iterate(*p.get(0), true));
    l.insert(l.end(), items.begin(), items.end());
    return Value(None{});
  }
  if (name == "pop") {
    KJ_TRY(p, Params::bind(args, owner, {"index"}));
    KJ_TRY(index, p.integer(0, -1));
    int64_t n = static_cast<int64_t>(l.size());
    int64_t i = index < 0 ? index + n : index;
    if (i < 0 || i >= n) return fail(ErrorKind::InvalidOperation, "pop index out of range");
    Value v = l[static_cast<size_t>(i)];
    l.erase(l.begin() + i);
    return v;
  }
  if (name == "index" || name == "count") {
    KJ_TRY(p, Params::bind(args, owner, {"item"}));
    if (!p.get(0)) return fail(ErrorKind::MissingArgument, fmt::format("`{}` needs an item", owner));
    int64_t count = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      if (!values_equal(l[i], *p.get(0))) continue;
      if (name == "index") return Value(static_cast<int64_t>(i));
      ++count;
    }
    if (name == "index") return fail(ErrorKind::InvalidOperation, "item is not in the list");
    return Value(count);
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("list has no method named `{}`", name));
}

}  // namespace

Result<Value> call_method(const Value& value, std::string_view name, const Args& args) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* s = value.as_string()) return string_method(*s, name, args);
  if (auto* m = value.as_map()) {
    if (const Value* v = m->find(name); v && v->is_object() && v->as_object()->is_callable()) {
      return v->as_object()->call(args);
    }
    return map_method(*m, name, args);
  }
  if (auto* l = value.as_list()) return list_method(*l, name, args);
  if (auto* o = value.as_object()) {
    Value attr = o->attribute(name);
    if (auto* callee = attr.as_object(); callee && callee->is_callable()) return callee->call(args);
    return o->call_method(name, args);
  }
  return fail(ErrorKind::UnknownMethod, fmt::format("{} has no method named `{}`", value.kind_name(), name));
}

}  // namespace karvo_jinja::render
