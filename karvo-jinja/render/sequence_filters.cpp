// Built-in filters on lists and maps: length, first, sort, map, select, ...
#include <fmt/format.h>

#include <algorithm>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"
#include "karvo-jinja/render/params.h"

namespace karvo_jinja::render {
namespace {

Result<List> items_of(const Value& v) { return iterate(v, true); }

// Reads `attribute` (dotted, or comma-separated for sort) of an item; the
// identity when no attribute is given.
Result<Value> key_of(const Value& item, const std::string* attribute) {
  if (!attribute) return item;
  return get_path(item, *attribute);
}

Result<Value> lowered(Value v, bool case_sensitive) {
  if (!case_sensitive && v.is_string()) return Value(to_lower(*v.as_string()));
  return v;
}

Result<Value> length_filter(const Value& v, const Args&) {
  if (auto* s = v.as_string()) return Value(static_cast<int64_t>(utf8_length(*s)));
  if (auto* l = v.as_list()) return Value(static_cast<int64_t>(l->size()));
  if (auto* m = v.as_map()) return Value(static_cast<int64_t>(m->size()));
  if (auto* o = v.as_object()) {
    if (auto n = o->length()) return Value(static_cast<int64_t>(*n));
    if (auto items = o->iterate()) return Value(static_cast<int64_t>(items->size()));
  }
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` has no length", v.kind_name()));
}

Result<Value> join_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "join", {"d", "attribute"}));
  KJ_TRY(sep, p.string(0));
  KJ_TRY(attribute, p.string(1));
  KJ_TRY(items, items_of(v));
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i && sep) out += *sep;
    KJ_TRY(item, key_of(items[i], attribute));
    KJ_TRY(text, to_text(item));
    out += text;
  }
  return Value(std::move(out));
}

Result<Value> sort_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "sort", {"reverse", "case_sensitive", "attribute"}));
  KJ_TRY(reverse, p.flag(0, false));
  KJ_TRY(case_sensitive, p.flag(1, false));
  KJ_TRY(attribute, p.string(2));
  KJ_TRY(items, items_of(v));
  std::vector<std::string> attributes;
  if (attribute) {
    KJ_TRY(parts, call_method(Value(*attribute), "split", Args{{Value(",")}, {}}));
    for (auto& part : *parts.as_list()) {
      attributes.push_back(strip(*part.as_string(), nullptr, true, true));
    }
  }
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : items) {
    Value key;
    if (attributes.size() > 1) {
      List parts;
      for (const auto& a : attributes) {
        KJ_TRY(k, key_of(item, &a));
        KJ_TRY(l, lowered(k, case_sensitive));
        parts.push_back(l);
      }
      key = Value(std::move(parts));
    } else {
      KJ_TRY(k, key_of(item, attributes.empty() ? nullptr : &attributes[0]));
      KJ_TRY(l, lowered(k, case_sensitive));
      key = l;
    }
    keyed.emplace_back(std::move(key), item);
  }
  std::optional<Error> error;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    auto c = reverse ? order(b.first, a.first) : order(a.first, b.first);
    if (!c) {
      if (!error) error = c.error();
      return false;
    }
    return *c < 0;
  });
  if (error) return karvo::unexpected(std::move(*error));
  List out;
  for (auto& [k, item] : keyed) out.push_back(std::move(item));
  return Value(std::move(out));
}

Result<Value> unique_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "unique", {"case_sensitive", "attribute"}));
  KJ_TRY(case_sensitive, p.flag(0, false));
  KJ_TRY(attribute, p.string(1));
  KJ_TRY(items, items_of(v));
  List seen;
  List out;
  for (auto& item : items) {
    KJ_TRY(k, key_of(item, attribute));
    KJ_TRY(key, lowered(k, case_sensitive));
    if (std::any_of(seen.begin(), seen.end(), [&](const Value& s) { return values_equal(s, key); })) continue;
    seen.push_back(key);
    out.push_back(item);
  }
  return Value(std::move(out));
}

Result<Value> min_max(const Value& v, const Args& args, bool want_max) {
  KJ_TRY(p, Params::bind(args, want_max ? "max" : "min", {"case_sensitive", "attribute"}));
  KJ_TRY(case_sensitive, p.flag(0, false));
  KJ_TRY(attribute, p.string(1));
  KJ_TRY(items, items_of(v));
  if (items.empty()) return Value(Undefined{});
  size_t best = 0;
  Value best_key;
  for (size_t i = 0; i < items.size(); ++i) {
    KJ_TRY(k, key_of(items[i], attribute));
    KJ_TRY(key, lowered(k, case_sensitive));
    if (i == 0) {
      best_key = key;
      continue;
    }
    KJ_TRY(c, order(key, best_key));
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = key;
    }
  }
  return items[best];
}

Result<Value> sum_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "sum", {"attribute", "start"}));
  KJ_TRY(attribute, p.string(0));
  KJ_TRY(items, items_of(v));
  Value total = p.value_or(1, Value(0));
  for (auto& item : items) {
    KJ_TRY(k, key_of(item, attribute));
    KJ_TRY(next, binary_op(syntax::BinaryOp::Add, total, k));
    total = std::move(next);
  }
  return total;
}

// select/reject/selectattr/rejectattr share one shape: an optional attribute,
// an optional test name and its arguments.
Filter select_filter(const Core& core, bool with_attribute, bool keep) {
  return [&core, with_attribute, keep](const Value& v, const Args& args) -> Result<Value> {
    size_t at = 0;
    const std::string* attribute = nullptr;
    if (with_attribute) {
      if (args.positional.empty() || !args.positional[0].is_string()) {
        return fail(ErrorKind::MissingArgument, "an attribute name is needed");
      }
      attribute = args.positional[at++].as_string();
    }
    const Test* test = nullptr;
    std::string test_name;
    if (at < args.positional.size()) {
      if (!args.positional[at].is_string()) return fail(ErrorKind::InvalidOperation, "a test name must be a string");
      test_name = *args.positional[at++].as_string();
      auto it = core.tests.find(test_name);
      if (it == core.tests.end() && test_name != "defined" && test_name != "undefined") {
        return fail(ErrorKind::UnknownTest, fmt::format("no test named `{}`", test_name));
      }
      if (it != core.tests.end()) test = &it->second;
    }
    Args test_args{List(args.positional.begin() + static_cast<std::ptrdiff_t>(at), args.positional.end()), args.keyword};
    KJ_TRY(items, items_of(v));
    List out;
    for (auto& item : items) {
      Value subject = item;
      if (attribute) {
        auto sub = get_path(item, *attribute);
        if (!sub) return karvo::unexpected(std::move(sub.error()));
        subject = std::move(*sub);
      }
      bool passed;
      if (test_name == "defined" || test_name == "undefined") {
        passed = subject.is_undefined() == (test_name == "undefined");
      } else if (test) {
        if (auto r = check_usable(subject); !r) return karvo::unexpected(std::move(r.error()));
        KJ_TRY(t, (*test)(subject, test_args));
        passed = t;
      } else {
        KJ_TRY(t, truthy(subject, true));
        passed = t;
      }
      if (passed == keep) out.push_back(item);
    }
    return Value(std::move(out));
  };
}

Filter map_filter(const Core& core) {
  return [&core](const Value& v, const Args& args) -> Result<Value> {
    KJ_TRY(items, items_of(v));
    List out;
    if (args.positional.empty()) {
      const Value* attribute = args.keyword_arg("attribute");
      if (!attribute || !attribute->is_string()) return fail(ErrorKind::MissingArgument, "`map` needs a filter name or attribute=");
      const Value* fallback = args.keyword_arg("default");
      for (auto& item : items) {
        KJ_TRY(k, get_path(item, *attribute->as_string()));
        out.push_back(k.is_undefined() && fallback ? *fallback : k);
      }
      return Value(std::move(out));
    }
    if (!args.positional[0].is_string()) return fail(ErrorKind::InvalidOperation, "a filter name must be a string");
    const std::string& name = *args.positional[0].as_string();
    auto it = core.filters.find(name);
    if (it == core.filters.end()) return fail(ErrorKind::UnknownFilter, fmt::format("no filter named `{}`", name));
    Args rest{List(args.positional.begin() + 1, args.positional.end()), args.keyword};
    for (auto& item : items) {
      if (auto r = check_usable(item); !r) return karvo::unexpected(std::move(r.error()));
      KJ_TRY(mapped, it->second(item, rest));
      out.push_back(std::move(mapped));
    }
    return Value(std::move(out));
  };
}

Result<Value> dictsort_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "dictsort", {"case_sensitive", "by", "reverse"}));
  KJ_TRY(case_sensitive, p.flag(0, false));
  KJ_TRY(by, p.string(1));
  KJ_TRY(reverse, p.flag(2, false));
  const Map* m = v.as_map();
  if (!m) return fail(ErrorKind::InvalidOperation, fmt::format("`dictsort` needs a map, not `{}`", v.kind_name()));
  bool by_value = by && *by == "value";
  if (by && !by_value && *by != "key") return fail(ErrorKind::InvalidOperation, "you can only sort by either \"key\" or \"value\"");
  List pairs;
  for (const auto& [k, val] : *m) pairs.emplace_back(List{k, val});
  Args sort_args{{Value(reverse), Value(case_sensitive), Value(by_value ? "1" : "0")}, {}};
  return sort_filter(Value(std::move(pairs)), sort_args);
}

Result<Value> batch_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "batch", {"linecount", "fill_with"}));
  KJ_TRY(n, p.integer(0, 0));
  if (n <= 0) return fail(ErrorKind::InvalidOperation, "`batch` needs a positive count");
  KJ_TRY(items, items_of(v));
  List out;
  List current;
  for (auto& item : items) {
    current.push_back(item);
    if (static_cast<int64_t>(current.size()) == n) out.emplace_back(std::exchange(current, List{}));
  }
  if (!current.empty()) {
    if (const Value* fill = p.get(1); fill && !fill->is_none()) {
      while (static_cast<int64_t>(current.size()) < n) current.push_back(*fill);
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
    if (name == "list") return Value(items_);
    return Undefined{std::string(name)};
  }
  Value item(const Value& key) const override {
    if (auto i = key.as_int(); i && (*i == 0 || *i == 1)) return *i == 0 ? grouper_ : Value(items_);
    return Object::item(key);
  }
  std::optional<size_t> length() const override { return 2; }
  std::optional<List> iterate() const override { return List{grouper_, Value(items_)}; }
  Result<std::string> display() const override { return to_display(Value(List{grouper_, Value(items_)})); }

 private:
  Value grouper_;
  List items_;
};

Result<Value> groupby_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "groupby", {"attribute", "default", "case_sensitive"}));
  const Value* attribute = p.get(0);
  if (!attribute) return fail(ErrorKind::MissingArgument, "`groupby` needs an attribute");
  KJ_TRY(path, to_text(*attribute));
  KJ_TRY(case_sensitive, p.flag(2, false));
  KJ_TRY(items, items_of(v));
  auto key_for = [&](const Value& item, bool fold) -> Result<Value> {
    KJ_TRY(k, get_path(item, path));
    if (k.is_undefined() && p.get(1)) return lowered(*p.get(1), !fold);
    return lowered(k, !fold);
  };
  std::vector<std::pair<Value, Value>> keyed;
  for (auto& item : items) {
    KJ_TRY(k, key_for(item, !case_sensitive));
    keyed.emplace_back(k, item);
  }
  std::optional<Error> error;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    auto c = order(a.first, b.first);
    if (!c && !error) error = c.error();
    return c && *c < 0;
  });
  if (error) return karvo::unexpected(std::move(*error));
  List out;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    List group;
    while (j < keyed.size() && values_equal(keyed[j].first, keyed[i].first)) group.push_back(keyed[j++].second);
    KJ_TRY(grouper, key_for(group.front(), false));
    out.emplace_back(std::shared_ptr<Object>(std::make_shared<GroupObject>(grouper, std::move(group))));
    i = j;
  }
  return Value(std::move(out));
}

}  // namespace

void register_sequence_filters(Core& core) {
  core.filters["groupby"] = groupby_filter;
  auto& f = core.filters;
  f["length"] = length_filter;
  f["count"] = length_filter;
  f["join"] = join_filter;
  f["sort"] = sort_filter;
  f["unique"] = unique_filter;
  f["min"] = [](const Value& v, const Args& a) { return min_max(v, a, false); };
  f["max"] = [](const Value& v, const Args& a) { return min_max(v, a, true); };
  f["sum"] = sum_filter;
  f["dictsort"] = dictsort_filter;
  f["batch"] = batch_filter;
  f["map"] = map_filter(core);
  f["select"] = select_filter(core, false, true);
  f["reject"] = select_filter(core, false, false);
  f["selectattr"] = select_filter(core, true, true);
  f["rejectattr"] = select_filter(core, true, false);
  f["list"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(items, items_of(v));
    return Value(std::move(items));
  };
  f["first"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(items, items_of(v));
    return items.empty() ? Value(Undefined{}) : items.front();
  };
  f["last"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(items, items_of(v));
    return items.empty() ? Value(Undefined{}) : items.back();
  };
  f["reverse"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(items, items_of(v));
    std::reverse(items.begin(), items.end());
    if (v.is_string()) {
      std::string out;
      for (auto& c : items) out += *c.as_string();
      return Value(std::move(out));
    }
    return Value(std::move(items));
  };
  f["items"] = [](const Value& v, const Args&) -> Result<Value> {
    if (!v.is_map()) return fail(ErrorKind::InvalidOperation, fmt::format("`items` needs a map, not `{}`", v.kind_name()));
    return call_method(v, "items", Args{});
  };
  f["attr"] = [](const Value& v, const Args& args) -> Result<Value> {
    KJ_TRY(p, Params::bind(args, "attr", {"name"}));
    KJ_TRY(name, p.string(0));
    if (!name) return fail(ErrorKind::MissingArgument, "`attr` needs a name");
    return get_attr(v, *name);
  };
}

}  // namespace karvo_jinja::render
