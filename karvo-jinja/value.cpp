#include "karvo-jinja/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace karvo_jinja {

Value::Value(uint64_t u) {
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    storage_ = static_cast<int64_t>(u);
  } else {
    storage_ = u;
  }
}

Value::Value(Map map) : storage_(std::make_shared<Map>(std::move(map))) {}

namespace {

// Moves the items of a container that only `v` holds into `work`, leaving
// it empty, so that its destruction doesn't recurse.
void take_apart(Value::Storage& storage, std::vector<Value>& work) {
  if (auto* l = std::get_if<std::shared_ptr<List>>(&storage); l && *l && l->use_count() == 1) {
    for (auto& item : **l) work.push_back(std::move(item));
    (*l)->clear();
  } else if (auto* m = std::get_if<std::shared_ptr<Map>>(&storage); m && *m && m->use_count() == 1) {
    for (auto& entry : **m) {
      work.push_back(entry.first);
      work.push_back(entry.second);
    }
    **m = Map();
  }
}

bool nests(const Value::Storage& storage) {
  return std::holds_alternative<std::shared_ptr<List>>(storage) ||
         std::holds_alternative<std::shared_ptr<Map>>(storage);
}

}  // namespace

Value::~Value() {
  if (!nests(storage_)) return;
  std::vector<Value> work;
  take_apart(storage_, work);
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    take_apart(v.storage_, work);
  }
}

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value old(std::move(*this));
  storage_ = other.storage_;
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value old(std::move(*this));
  storage_ = std::move(other.storage_);
  return *this;
}

Value Value::from_error(Error error) {
  return Value(ErrorValue{std::make_shared<const Error>(std::move(error))});
}

List* Value::as_list() const {
  auto* p = std::get_if<std::shared_ptr<List>>(&storage_);
  return p ? p->get() : nullptr;
}

Map* Value::as_map() const {
  auto* p = std::get_if<std::shared_ptr<Map>>(&storage_);
  return p ? p->get() : nullptr;
}

Object* Value::as_object() const {
  auto* p = std::get_if<std::shared_ptr<Object>>(&storage_);
  return p ? p->get() : nullptr;
}

std::optional<int64_t> Value::as_int() const {
  if (auto* i = std::get_if<int64_t>(&storage_)) return *i;
  if (auto* b = std::get_if<bool>(&storage_)) return *b ? 1 : 0;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  if (auto* d = std::get_if<double>(&storage_)) return *d;
  if (auto* i = std::get_if<int64_t>(&storage_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&storage_)) return static_cast<double>(*u);
  if (auto* b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

std::string Value::kind_name() const {
  struct Namer {
    std::string operator()(const None&) const { return "none"; }
    std::string operator()(const Undefined&) const { return "undefined"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(int64_t) const { return "integer"; }
    std::string operator()(uint64_t) const { return "integer"; }
    std::string operator()(double) const { return "float"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const std::shared_ptr<List>&) const { return "list"; }
    std::string operator()(const std::shared_ptr<Map>&) const { return "map"; }
    std::string operator()(const std::shared_ptr<Object>& o) const { return o->type_name(); }
    std::string operator()(const ErrorValue&) const { return "error"; }
  };
  return std::visit(Namer{}, storage_);
}

const Value* Map::find(const Value& key) const {
  if (auto* s = key.as_string()) return find(std::string_view(*s));
  for (const auto& [k, v] : entries_) {
    if (values_equal(k, key)) return &v;
  }
  return nullptr;
}

const Value* Map::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (auto* s = k.as_string(); s && *s == key) return &v;
  }
  return nullptr;
}

void Map::set(Value key, Value value) {
  for (auto& entry : entries_) {
    if (values_equal(entry.first, key)) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Args::keyword_arg(std::string_view name) const {
  for (const auto& [k, v] : keyword) {
    if (k == name) return &v;
  }
  return nullptr;
}

Value Object::attribute(std::string_view name) const { return Undefined{std::string(name)}; }

Value Object::item(const Value& key) const {
  if (auto* s = key.as_string()) return attribute(*s);
  return Undefined{};
}

Result<Value> Object::call_method(std::string_view name, const Args&) const {
  return fail(ErrorKind::UnknownMethod, fmt::format("{} has no method named {}", type_name(), name));
}

Result<Value> Object::call(const Args&) const {
  return fail(ErrorKind::InvalidOperation, fmt::format("{} is not callable", type_name()));
}

bool Object::truthy() const {
  auto n = length();
  return n ? *n > 0 : true;
}

Result<std::string> Object::display() const { return fmt::format("<{}>", type_name()); }

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(sci.substr(epos + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int decpt = exponent + 1;
  std::string out = negative ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0." + std::string(-decpt, '0') + digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
      out += digits + std::string(decpt - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, decpt) + "." + digits.substr(decpt);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

namespace {

void quote_into(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Deeper than this is a list that holds itself, or close enough to it.
constexpr int kMaxDisplayDepth = 200;

Result<std::string> display_list(const List& list, int depth);
Result<std::string> display_map(const Map& map, int depth);

Result<std::string> display_nested(const Value& value, int depth) {
  if (depth > kMaxDisplayDepth) return fail(ErrorKind::InvalidOperation, "value is nested too deeply to print");
  if (auto* s = value.as_string()) {
    std::string out;
    quote_into(out, *s);
    return out;
  }
  if (auto* l = value.as_list()) return display_list(*l, depth);
  if (auto* m = value.as_map()) return display_map(*m, depth);
  return to_display(value);
}

Result<std::string> display_list(const List& list, int depth) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    auto item = display_nested(list[i], depth + 1);
    if (!item) return item;
    out += *item;
  }
  return out + "]";
}

Result<std::string> display_map(const Map& map, int depth) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    auto key = display_nested(k, depth + 1);
    if (!key) return key;
    auto item = display_nested(v, depth + 1);
    if (!item) return item;
    out += *key + ": " + *item;
  }
  return out + "}";
}

}  // namespace

Result<std::string> to_display(const Value& value) {
  struct Printer {
    Result<std::string> operator()(const None&) const { return std::string("none"); }
    Result<std::string> operator()(const Undefined& u) const {
      if (u.lenient) return std::string();
      return fail(ErrorKind::UndefinedValue);
    }
    Result<std::string> operator()(bool b) const { return std::string(b ? "true" : "false"); }
    Result<std::string> operator()(int64_t i) const { return std::to_string(i); }
    Result<std::string> operator()(uint64_t u) const { return std::to_string(u); }
    Result<std::string> operator()(double d) const { return format_float(d); }
    Result<std::string> operator()(const std::string& s) const { return s; }
    Result<std::string> operator()(const std::shared_ptr<List>& l) const { return display_list(*l, 0); }
    Result<std::string> operator()(const std::shared_ptr<Map>& m) const { return display_map(*m, 0); }
    Result<std::string> operator()(const std::shared_ptr<Object>& o) const { return o->display(); }
    Result<std::string> operator()(const ErrorValue& e) const { return karvo::unexpected(*e.error); }
  };
  return std::visit(Printer{}, value.storage());
}

namespace {

bool numbers_equal(const Value& a, const Value& b) {
  auto ai = a.as_int();
  auto bi = b.as_int();
  if (ai && bi) return *ai == *bi;
  auto* au = std::get_if<uint64_t>(&a.storage());
  auto* bu = std::get_if<uint64_t>(&b.storage());
  if (au && bu) return *au == *bu;
  if ((au && bi) || (bu && ai)) return false;  // unsigned values lie above the signed range
  return *a.as_double() == *b.as_double();
}

// Containers nested deeper than this compare as unequal rather than overflow the stack.
constexpr int kMaxCompareDepth = 1000;

bool equal_at(const Value& a, const Value& b, int depth);

bool maps_equal(const Map& a, const Map& b, int depth) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Value* other = b.find(k);
    if (!other || !equal_at(v, *other, depth + 1)) return false;
  }
  return true;
}

bool equal_at(const Value& a, const Value& b, int depth) {
  if (depth > kMaxCompareDepth) return false;
  bool a_num = a.is_number() || a.is_bool();
  bool b_num = b.is_number() || b.is_bool();
  if (a_num || b_num) return a_num && b_num && numbers_equal(a, b);
  if (a.storage().index() != b.storage().index()) return false;
  if (a.is_none()) return true;
  if (auto* s = a.as_string()) return *s == *b.as_string();
  if (auto* l = a.as_list()) {
    const List* r = b.as_list();
    if (l == r) return true;
    if (l->size() != r->size()) return false;
    for (size_t i = 0; i < l->size(); ++i) {
      if (!equal_at((*l)[i], (*r)[i], depth + 1)) return false;
    }
    return true;
  }
  if (auto* m = a.as_map()) return m == b.as_map() || maps_equal(*m, *b.as_map(), depth);
  if (auto* o = a.as_object()) return o == b.as_object();
  return false;
}

}  // namespace

bool values_equal(const Value& a, const Value& b) { return equal_at(a, b, 0); }

}  // namespace karvo_jinja
