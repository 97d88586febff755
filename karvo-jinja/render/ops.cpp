#include "karvo-jinja/render/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>


namespace karvo_jinja::render {
namespace {

__extension__ typedef __int128 Wide;

std::optional<Wide> as_wide(const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v.storage())) return Wide{*i};
  if (auto* u = std::get_if<uint64_t>(&v.storage())) return Wide{*u};
  if (auto* b = std::get_if<bool>(&v.storage())) return Wide{*b ? 1 : 0};
  return std::nullopt;
}

Result<Value> from_wide(Wide w) {
  if (w >= std::numeric_limits<int64_t>::min() && w <= std::numeric_limits<int64_t>::max()) {
    return Value(static_cast<int64_t>(w));
  }
  if (w > 0 && w <= Wide{std::numeric_limits<uint64_t>::max()}) return Value(static_cast<uint64_t>(w));
  return fail(ErrorKind::InvalidOperation, "integer overflow");
}

bool numeric(const Value& v) { return v.is_number() || v.is_bool(); }

std::string_view op_text(syntax::BinaryOp op) {
  switch (op) {
    case syntax::BinaryOp::Add: return "+";
    case syntax::BinaryOp::Sub: return "-";
    case syntax::BinaryOp::Mul: return "*";
    case syntax::BinaryOp::Div: return "/";
    case syntax::BinaryOp::FloorDiv: return "//";
    case syntax::BinaryOp::Mod: return "%";
    case syntax::BinaryOp::Pow: return "**";
    case syntax::BinaryOp::Concat: return "~";
    case syntax::BinaryOp::And: return "and";
    case syntax::BinaryOp::Or: return "or";
  }
  return "?";
}

karvo::Unexpected<Error> unsupported(syntax::BinaryOp op, const Value& a, const Value& b) {
  return fail(ErrorKind::InvalidOperation,
              fmt::format("unsupported operand types for {}: `{}` and `{}`", op_text(op), a.kind_name(), b.kind_name()));
}

Result<Value> repeat(const Value& seq, const Value& count) {
  auto n = as_wide(count);
  Wide times = std::max<Wide>(*n, 0);
  if (auto* s = seq.as_string()) {
    if (times * s->size() > (Wide{1} << 27)) return fail(ErrorKind::InvalidOperation, "repeated string is too long");
    std::string out;
    for (Wide i = 0; i < times; ++i) out += *s;
    return Value(std::move(out));
  }
  const List& items = *seq.as_list();
  if (times * items.size() > (Wide{1} << 27)) return fail(ErrorKind::InvalidOperation, "repeated list is too long");
  List out;
  for (Wide i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value(std::move(out));
}

Result<Value> int_pow(Wide base, Wide exponent) {
  Wide result = 1;
  const Wide limit = Wide{std::numeric_limits<uint64_t>::max()};
  while (exponent > 0) {
    if (exponent & 1) {
      result *= base;
      if (result > limit || result < -limit) return fail(ErrorKind::InvalidOperation, "integer overflow");
    }
    exponent >>= 1;
    if (exponent > 0) {
      base *= base;
      if (base > limit || base < -limit) return fail(ErrorKind::InvalidOperation, "integer overflow");
    }
  }
  return from_wide(result);
}

Result<Value> arithmetic(syntax::BinaryOp op, const Value& a, const Value& b) {
  using syntax::BinaryOp;
  auto wa = as_wide(a);
  auto wb = as_wide(b);
  if (wa && wb) {
    switch (op) {
      case BinaryOp::Add: return from_wide(*wa + *wb);
      case BinaryOp::Sub: return from_wide(*wa - *wb);
      case BinaryOp::Mul: return from_wide(*wa * *wb);
      case BinaryOp::Div:
        if (*wb == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
        return Value(static_cast<double>(*wa) / static_cast<double>(*wb));
      case BinaryOp::FloorDiv:
      case BinaryOp::Mod: {
        if (*wb == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
        Wide q = *wa / *wb;
        Wide r = *wa % *wb;
        if (r != 0 && ((r < 0) != (*wb < 0))) {
          q -= 1;
          r += *wb;
        }
        return from_wide(op == BinaryOp::FloorDiv ? q : r);
      }
      case BinaryOp::Pow:
        if (*wb >= 0) return int_pow(*wa, *wb);
        return Value(std::pow(static_cast<double>(*wa), static_cast<double>(*wb)));
      default: break;
    }
  }
  double x = *a.as_double();
  double y = *b.as_double();
  switch (op) {
    case BinaryOp::Add: return Value(x + y);
    case BinaryOp::Sub: return Value(x - y);
    case BinaryOp::Mul: return Value(x * y);
    case BinaryOp::Div:
      if (y == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(x / y);
    case BinaryOp::FloorDiv:
      if (y == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(std::floor(x / y));
    case BinaryOp::Mod: {
      if (y == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      double r = std::fmod(x, y);
      if (r != 0 && ((r < 0) != (y < 0))) r += y;
      return Value(r);
    }
    case BinaryOp::Pow: return Value(std::pow(x, y));
    default: break;
  }
  return unsupported(op, a, b);
}

}  // namespace

Result<void> check_usable(const Value& value) {
  if (value.is_undefined()) return fail(ErrorKind::UndefinedValue);
  if (auto* e = std::get_if<ErrorValue>(&value.storage())) return karvo::unexpected(*e->error);
  return {};
}

Result<bool> truthy(const Value& value, bool strict) {
  struct Truth {
    bool strict;
    Result<bool> operator()(const None&) const { return false; }
    Result<bool> operator()(const Undefined& u) const {
      if (strict && !u.lenient) return fail(ErrorKind::UndefinedValue);
      return false;
    }
    Result<bool> operator()(bool b) const { return b; }
    Result<bool> operator()(int64_t i) const { return i != 0; }
    Result<bool> operator()(uint64_t u) const { return u != 0; }
    Result<bool> operator()(double d) const { return d != 0.0; }
    Result<bool> operator()(const std::string& s) const { return !s.empty(); }
    Result<bool> operator()(const std::shared_ptr<List>& l) const { return !l->empty(); }
    Result<bool> operator()(const std::shared_ptr<Map>& m) const { return !m->empty(); }
    Result<bool> operator()(const std::shared_ptr<Object>& o) const { return o->truthy(); }
    Result<bool> operator()(const ErrorValue& e) const { return karvo::unexpected(*e.error); }
  };
  return std::visit(Truth{strict}, value.storage());
}

Result<List> iterate(const Value& value, bool strict) {
  if (auto* u = std::get_if<Undefined>(&value.storage()); u && (u->lenient || !strict)) return List{};
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* l = value.as_list()) return *l;
  if (auto* m = value.as_map()) {
    List keys;
    keys.reserve(m->size());
    for (const auto& [k, v] : *m) keys.push_back(k);
    return keys;
  }
  if (auto* s = value.as_string()) {
    List chars;
    for (auto& c : utf8_chars(*s)) chars.emplace_back(std::move(c));
    return chars;
  }
  if (auto* o = value.as_object()) {
    if (auto items = o->iterate()) return std::move(*items);
  }
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` is not iterable", value.kind_name()));
}

Result<Value> binary_op(syntax::BinaryOp op, const Value& a, const Value& b) {
  using syntax::BinaryOp;
  if (op == BinaryOp::Concat) {
    auto x = to_text(a);
    if (!x) return karvo::unexpected(std::move(x.error()));
    auto y = to_text(b);
    if (!y) return karvo::unexpected(std::move(y.error()));
    return Value(*x + *y);
  }
  if (auto r = check_usable(a); !r) return karvo::unexpected(std::move(r.error()));
  if (auto r = check_usable(b); !r) return karvo::unexpected(std::move(r.error()));
  if (numeric(a) && numeric(b)) return arithmetic(op, a, b);
  if (op == BinaryOp::Add) {
    if (a.is_string() && b.is_string()) return Value(*a.as_string() + *b.as_string());
    if (a.is_list() && b.is_list()) {
      List out = *a.as_list();
      out.insert(out.end(), b.as_list()->begin(), b.as_list()->end());
      return Value(std::move(out));
    }
  }
  if (op == BinaryOp::Mul) {
    if ((a.is_string() || a.is_list()) && (b.is_integer() || b.is_bool())) return repeat(a, b);
    if ((b.is_string() || b.is_list()) && (a.is_integer() || a.is_bool())) return repeat(b, a);
  }
  if (op == BinaryOp::Mod && a.is_string()) {
    auto text = percent_format(*a.as_string(), b);
    if (!text) return karvo::unexpected(std::move(text.error()));
    return Value(std::move(*text));
  }
  return unsupported(op, a, b);
}

Result<Value> negate(const Value& value) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto w = as_wide(value)) return from_wide(-*w);
  if (value.is_float()) return Value(-*value.as_double());
  return fail(ErrorKind::InvalidOperation, fmt::format("bad operand type for unary -: `{}`", value.kind_name()));
}

namespace {

Result<int> order_at(const Value& a, const Value& b, bool case_sensitive, int depth);

}  // namespace

Result<int> order(const Value& a, const Value& b, bool case_sensitive) { return order_at(a, b, case_sensitive, 0); }

namespace {

Result<int> order_at(const Value& a, const Value& b, bool case_sensitive, int depth) {
  if (depth > 1000) return fail(ErrorKind::InvalidOperation, "values are nested too deeply to compare");
  if (auto r = check_usable(a); !r) return karvo::unexpected(std::move(r.error()));
  if (auto r = check_usable(b); !r) return karvo::unexpected(std::move(r.error()));
  if (numeric(a) && numeric(b)) {
    auto wa = as_wide(a);
    auto wb = as_wide(b);
    if (wa && wb) return *wa < *wb ? -1 : *wa > *wb ? 1 : 0;
    double x = *a.as_double();
    double y = *b.as_double();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    int c = case_sensitive ? a.as_string()->compare(*b.as_string())
                           : to_lower(*a.as_string()).compare(to_lower(*b.as_string()));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_list() && b.is_list()) {
    const List& x = *a.as_list();
    const List& y = *b.as_list();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      auto c = order_at(x[i], y[i], case_sensitive, depth + 1);
      if (!c || *c != 0) return c;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` and `{}` can't be ordered", a.kind_name(), b.kind_name()));
}

}  // namespace

Result<bool> contains(const Value& container, const Value& item) {
  if (auto r = check_usable(container); !r) return karvo::unexpected(std::move(r.error()));
  if (auto r = check_usable(item); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* s = container.as_string()) {
    if (!item.is_string()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`in <string>` needs a string, not `{}`", item.kind_name()));
    }
    return s->find(*item.as_string()) != std::string::npos;
  }
  if (auto* m = container.as_map()) return m->find(item) != nullptr;
  auto items = iterate(container, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  return std::any_of(items->begin(), items->end(), [&](const Value& v) { return values_equal(v, item); });
}

Result<bool> compare_op(syntax::CompareOp op, const Value& a, const Value& b) {
  using syntax::CompareOp;
  if (op == CompareOp::In || op == CompareOp::NotIn) {
    auto r = contains(b, a);
    if (!r) return r;
    return op == CompareOp::In ? *r : !*r;
  }
  if (op == CompareOp::Eq || op == CompareOp::Ne) {
    if (auto r = check_usable(a); !r) return karvo::unexpected(std::move(r.error()));
    if (auto r = check_usable(b); !r) return karvo::unexpected(std::move(r.error()));
    bool eq = values_equal(a, b);
    return op == CompareOp::Eq ? eq : !eq;
  }
  auto c = order(a, b);
  if (!c) return karvo::unexpected(std::move(c.error()));
  switch (op) {
    case CompareOp::Lt: return *c < 0;
    case CompareOp::Le: return *c <= 0;
    case CompareOp::Gt: return *c > 0;
    case CompareOp::Ge: return *c >= 0;
    default: return false;
  }
}

Result<Value> get_attr(const Value& value, std::string_view name) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* m = value.as_map()) {
    if (const Value* v = m->find(name)) return *v;
    return Value(Undefined{std::string(name)});
  }
  if (auto* o = value.as_object()) return o->attribute(name);
  return Value(Undefined{std::string(name)});
}

namespace {

std::optional<size_t> normalise_index(const Value& key, size_t size) {
  auto w = as_wide(key);
  if (!w || key.is_bool()) return std::nullopt;
  Wide i = *w < 0 ? *w + static_cast<Wide>(size) : *w;
  if (i < 0 || i >= static_cast<Wide>(size)) return std::nullopt;
  return static_cast<size_t>(i);
}

}  // namespace

Result<Value> get_item(const Value& value, const Value& key) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto r = check_usable(key); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* m = value.as_map()) {
    if (const Value* v = m->find(key)) return *v;
    return Value(Undefined{});
  }
  if (auto* l = value.as_list()) {
    if (auto i = normalise_index(key, l->size())) return (*l)[*i];
    return Value(Undefined{});
  }
  if (auto* s = value.as_string()) {
    auto chars = utf8_chars(*s);
    if (auto i = normalise_index(key, chars.size())) return Value(chars[*i]);
    return Value(Undefined{});
  }
  if (auto* o = value.as_object()) return o->item(key);
  if (auto* name = key.as_string()) return get_attr(value, *name);
  return Value(Undefined{});
}

Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  List items;
  bool is_string = value.is_string();
  if (is_string) {
    for (auto& c : utf8_chars(*value.as_string())) items.emplace_back(std::move(c));
  } else if (auto* l = value.as_list()) {
    items = *l;
  } else {
    return fail(ErrorKind::InvalidOperation, fmt::format("`{}` can't be sliced", value.kind_name()));
  }
  auto bound = [](const Value& v) -> Result<std::optional<Wide>> {
    if (v.is_none()) return std::optional<Wide>{};
    if (auto w = as_wide(v)) return std::optional<Wide>{*w};
    return fail(ErrorKind::InvalidOperation, "slice indices must be integers or none");
  };
  auto b = bound(start);
  auto e = bound(stop);
  auto s = bound(step);
  if (!b || !e || !s) return fail(ErrorKind::InvalidOperation, "slice indices must be integers or none");
  Wide n = static_cast<Wide>(items.size());
  Wide st = s->value_or(1);
  if (st == 0) return fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  auto clamp = [&](std::optional<Wide> v, Wide dflt) {
    if (!v) return dflt;
    Wide i = *v < 0 ? *v + n : *v;
    if (st > 0) return std::clamp<Wide>(i, 0, n);
    return std::clamp<Wide>(i, -1, n - 1);
  };
  Wide from = clamp(*b, st > 0 ? 0 : n - 1);
  Wide to = clamp(*e, st > 0 ? n : -1);
  List out;
  std::string text;
  for (Wide i = from; st > 0 ? i < to : i > to; i += st) {
    if (is_string) {
      text += *items[static_cast<size_t>(i)].as_string();
    } else {
      out.push_back(items[static_cast<size_t>(i)]);
    }
  }
  if (is_string) return Value(std::move(text));
  return Value(std::move(out));
}

Result<Value> get_path(const Value& value, std::string_view path) {
  Value current = value;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string_view part = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto next = digits ? get_item(current, Value(static_cast<int64_t>(std::stoll(std::string(part)))))
                       : get_item(current, Value(part));
    if (!next) return next;
    current = std::move(*next);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

Result<Value> call_value(const Value& value, const Args& args) {
  if (auto r = check_usable(value); !r) return karvo::unexpected(std::move(r.error()));
  if (auto* o = value.as_object(); o && o->is_callable()) return o->call(args);
  return fail(ErrorKind::InvalidOperation, fmt::format("`{}` is not callable", value.kind_name()));
}

Result<std::string> to_text(const Value& value) { return to_display(value); }

}  // namespace karvo_jinja::render
