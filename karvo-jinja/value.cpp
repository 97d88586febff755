/*
 * Implements how template values are stored, destroyed, looked up, printed and compared, along
 * with the default behaviour of host objects. Accessors and visitors dispatch on the variant in
 * Value. Printing starts at to_display() and equality at values_equal(); both walk nested lists
 * and maps with a depth counter, because shared containers can end up holding themselves. Map
 * finds its keys through values_equal(), while comparing two maps calls Map::find(), so a change
 * to equality also changes lookup.
 */
#include "karvo-jinja/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace karvo_jinja {

// Gives each integer a single representation: 5 is stored signed, while 9223372036854775808, one
// past the signed maximum, stays unsigned. as_int() and numbers_equal() depend on this.
Value::Value(uint64_t number) {
  if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    storage_ = static_cast<int64_t>(number);
  } else {
    storage_ = number;
  }
}

// Defined here because Map is still incomplete where the header declares Value.
Value::Value(Map map) : storage_(std::make_shared<Map>(std::move(map))) {}

namespace {

// Moves the items of a container that only `storage` holds into `work`,
// leaving it empty, so that its destruction doesn't recurse.
void take_apart(Value::Storage& storage, std::vector<Value>& work) {
  // A use count of 1 means nobody else sees the container; a shared one is left whole for its
  // other holders. The pointer itself can be null after a move, hence the extra test.
  if (auto* list = std::get_if<std::shared_ptr<List>>(&storage); list && *list && list->use_count() == 1) {
    for (auto& item : **list) work.push_back(std::move(item));
    (*list)->clear();
  } else if (auto* map = std::get_if<std::shared_ptr<Map>>(&storage); map && *map && map->use_count() == 1) {
    for (auto& entry : **map) {
      // Map only offers const iteration, so entries are copied. A nested container then has a use
      // count of at least 2 until the map is reset below, so destroying the old entries doesn't
      // take it apart; the caller's loop does that later.
      work.push_back(entry.first);
      work.push_back(entry.second);
    }
    **map = Map();
  }
}

bool nests(const Value::Storage& storage) {
  return std::holds_alternative<std::shared_ptr<List>>(storage) ||
         std::holds_alternative<std::shared_ptr<Map>>(storage);
}

}  // namespace

// Keeps pending items on a heap-allocated stack instead of the call stack. For [[1]], the inner
// list moves into `work`, is popped into `item` and gives up its 1, so each `item` that was the
// sole owner dies with an empty container and recursion stops there.
Value::~Value() {
  if (!nests(storage_)) return;
  std::vector<Value> work;
  take_apart(storage_, work);
  while (!work.empty()) {
    Value item = std::move(work.back());
    work.pop_back();
    take_apart(item.storage_, work);
  }
}

// `old` keeps the former contents alive until the copy is done, so assigning an element of this
// value's own list works. Without the self check, the value would be moved into `old` and lost.
Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value old(std::move(*this));
  storage_ = other.storage_;
  return *this;
}

// The source may live inside the container this value held; `old` keeps that container alive until
// the move is finished.
Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value old(std::move(*this));
  storage_ = std::move(other.storage_);
  return *this;
}

Value Value::from_error(Error error) {
  return Value(ErrorValue{std::make_shared<const Error>(std::move(error))});
}

// The pointer doesn't own the list and is null for other kinds. It is mutable even from a const
// Value, so a change shows in every Value sharing the list.
List* Value::as_list() const {
  auto* list = std::get_if<std::shared_ptr<List>>(&storage_);
  return list ? list->get() : nullptr;
}

Map* Value::as_map() const {
  auto* map = std::get_if<std::shared_ptr<Map>>(&storage_);
  return map ? map->get() : nullptr;
}

Object* Value::as_object() const {
  auto* object = std::get_if<std::shared_ptr<Object>>(&storage_);
  return object ? object->get() : nullptr;
}

// Booleans count as 1 and 0. Unsigned storage gives nothing because such values don't fit, and
// floats aren't converted, not even 2.0.
std::optional<int64_t> Value::as_int() const {
  if (auto* number = std::get_if<int64_t>(&storage_)) return *number;
  if (auto* flag = std::get_if<bool>(&storage_)) return *flag ? 1 : 0;
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.0.
std::optional<double> Value::as_double() const {
  if (auto* number = std::get_if<double>(&storage_)) return *number;
  if (auto* signed_number = std::get_if<int64_t>(&storage_)) return static_cast<double>(*signed_number);
  if (auto* unsigned_number = std::get_if<uint64_t>(&storage_)) return static_cast<double>(*unsigned_number);
  if (auto* flag = std::get_if<bool>(&storage_)) return *flag ? 1.0 : 0.0;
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
    std::string operator()(const std::shared_ptr<Object>& object) const { return object->type_name(); }
    std::string operator()(const ErrorValue&) const { return "error"; }
  };
  return std::visit(Namer{}, storage_);
}

// Scans linearly with template equality, so the key 1 also finds an entry stored under 1.0 or
// true. The result points into entries_, and a later set() that appends may invalidate it.
const Value* Map::find(const Value& key) const {
  if (auto* text = key.as_string()) return find(std::string_view(*text));
  for (const auto& [entry_key, entry_value] : entries_) {
    if (values_equal(entry_key, key)) return &entry_value;
  }
  return nullptr;
}

const Value* Map::find(std::string_view key) const {
  for (const auto& [entry_key, entry_value] : entries_) {
    if (auto* text = entry_key.as_string(); text && *text == key) return &entry_value;
  }
  return nullptr;
}

// A match keeps its place and its original key: setting 1.0 where 1 exists replaces only the
// value. NaN and undefined keys equal nothing, so each call appends another entry.
void Map::set(Value key, Value value) {
  for (auto& entry : entries_) {
    if (values_equal(entry.first, key)) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// With duplicate names the first one wins.
const Value* Args::keyword_arg(std::string_view name) const {
  for (const auto& [keyword_name, value] : keyword) {
    if (keyword_name == name) return &value;
  }
  return nullptr;
}

Value Object::attribute(std::string_view name) const { return Undefined{std::string(name)}; }

// Only string keys name an attribute; for others the Undefined carries no name.
Value Object::item(const Value& key) const {
  if (auto* name = key.as_string()) return attribute(*name);
  return Undefined{};
}

Result<Value> Object::call_method(std::string_view name, const Args&) const {
  return fail(ErrorKind::UnknownMethod, fmt::format("{} has no method named {}", type_name(), name));
}

Result<Value> Object::call(const Args&) const {
  return fail(ErrorKind::InvalidOperation, fmt::format("{} is not callable", type_name()));
}

// An object with a length is true when that isn't zero; one without a length is true.
bool Object::truthy() const {
  auto size = length();
  return size ? *size > 0 : true;
}

Result<std::string> Object::display() const { return fmt::format("<{}>", type_name()); }

// Takes the shortest round-trip digits and places the decimal point itself. 1234.5 prints as
// 1.2345e+03, giving digits 12345, exponent 3 and point 4, hence "1234.5".
std::string format_float(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  // The longest scientific form of a double, such as -1.7976931348623157e+308, has 24 characters,
  // so the conversion can't run out of room.
  char printed[64];
  const auto written = std::to_chars(printed, printed + sizeof printed, number, std::chars_format::scientific);
  std::string_view scientific(printed, written.ptr - printed);
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const size_t exponent_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, exponent_at)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(scientific.substr(exponent_at + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Digits before the decimal point; Python's repr stays plain for -4 < point <= 16.
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // 0.0001 has point -3 and stays plain, while 0.00001 has point -4 and becomes 1e-05. At the
  // other end 1e15 is written out and 1e16 becomes 1e+16.
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      // For 0.05 the digits are 5 and point is -1, so one zero goes in between.
      out += "0." + std::string(-point, '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      // For 1500 the digits are 15 and point is 4, so two zeros are added before ".0".
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

namespace {

void quote_into(std::string& out, const std::string& text) {
  out += '"';
  // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as negative chars they would fall
  // under the control character test.
  for (unsigned char c : text) {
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

// Strings are quoted inside a container, though to_display() prints them bare at the top level.
Result<std::string> display_nested(const Value& value, int depth) {
  if (depth > kMaxDisplayDepth) return fail(ErrorKind::InvalidOperation, "value is nested too deeply to print");
  if (auto* text = value.as_string()) {
    std::string out;
    quote_into(out, *text);
    return out;
  }
  if (auto* list = value.as_list()) return display_list(*list, depth);
  if (auto* map = value.as_map()) return display_map(*map, depth);
  // Lists and maps must be handled before this call, which would restart their depth at 0.
  return to_display(value);
}

Result<std::string> display_list(const List& list, int depth) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    auto item = display_nested(list[i], depth + 1);
    // One item that can't be printed, such as a strict undefined, fails the whole list.
    if (!item) return item;
    out += *item;
  }
  return out + "]";
}

Result<std::string> display_map(const Map& map, int depth) {
  std::string out = "{";
  bool first = true;
  for (const auto& [entry_key, entry_value] : map) {
    if (!first) out += ", ";
    first = false;
    auto key = display_nested(entry_key, depth + 1);
    if (!key) return key;
    auto item = display_nested(entry_value, depth + 1);
    if (!item) return item;
    out += *key + ": " + *item;
  }
  return out + "}";
}

}  // namespace

Result<std::string> to_display(const Value& value) {
  struct Printer {
    Result<std::string> operator()(const None&) const { return std::string("none"); }
    Result<std::string> operator()(const Undefined& undefined) const {
      if (undefined.lenient) return std::string();
      return fail(ErrorKind::UndefinedValue);
    }
    Result<std::string> operator()(bool flag) const { return std::string(flag ? "true" : "false"); }
    Result<std::string> operator()(int64_t number) const { return std::to_string(number); }
    Result<std::string> operator()(uint64_t number) const { return std::to_string(number); }
    Result<std::string> operator()(double number) const { return format_float(number); }
    Result<std::string> operator()(const std::string& text) const { return text; }
    Result<std::string> operator()(const std::shared_ptr<List>& list) const { return display_list(*list, 0); }
    Result<std::string> operator()(const std::shared_ptr<Map>& map) const { return display_map(*map, 0); }
    Result<std::string> operator()(const std::shared_ptr<Object>& object) const { return object->display(); }
    // Printing is a use of the value, so the stored error surfaces here, copied because other
    // values may share it.
    Result<std::string> operator()(const ErrorValue& error) const { return karvo::unexpected(*error.error); }
  };
  return std::visit(Printer{}, value.storage());
}

namespace {

// Both sides must be numbers or booleans. Integers are compared exactly and mixed signedness is
// settled before the fallback to double, where 9223372036854775807 and 9223372036854775808 would
// round to the same number.
bool numbers_equal(const Value& left, const Value& right) {
  auto left_int = left.as_int();
  auto right_int = right.as_int();
  if (left_int && right_int) return *left_int == *right_int;
  auto* left_unsigned = std::get_if<uint64_t>(&left.storage());
  auto* right_unsigned = std::get_if<uint64_t>(&right.storage());
  if (left_unsigned && right_unsigned) return *left_unsigned == *right_unsigned;
  // Unsigned values lie above the signed range.
  if ((left_unsigned && right_int) || (right_unsigned && left_int)) return false;
  // At least one side is a float here. A NaN is unequal even to itself.
  return *left.as_double() == *right.as_double();
}

// Containers nested deeper than this compare as unequal rather than overflow the stack.
constexpr int kMaxCompareDepth = 1000;

bool equal_at(const Value& left, const Value& right, int depth);

// Order is ignored: with equal sizes, it is enough that each left key is found on the right with
// an equal value.
bool maps_equal(const Map& left, const Map& right, int depth) {
  if (left.size() != right.size()) return false;
  for (const auto& [key, value] : left) {
    const Value* other = right.find(key);
    if (!other || !equal_at(value, *other, depth + 1)) return false;
  }
  return true;
}

bool lists_equal(const List& left, const List& right, int depth) {
  // Settles a list compared with itself at once, even one that holds itself or a NaN.
  if (&left == &right) return true;
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (!equal_at(left[i], right[i], depth + 1)) return false;
  }
  return true;
}

bool equal_at(const Value& left, const Value& right, int depth) {
  if (depth > kMaxCompareDepth) return false;
  const bool left_numeric = left.is_number() || left.is_bool();
  const bool right_numeric = right.is_number() || right.is_bool();
  // Booleans compare as numbers, so true equals 1.0, but a number never equals a string: 1 and "1"
  // differ.
  if (left_numeric || right_numeric) return left_numeric && right_numeric && numbers_equal(left, right);
  // From here both sides hold the same alternative, which is why the right-hand accessors below
  // are dereferenced without a null check.
  if (left.storage().index() != right.storage().index()) return false;
  if (left.is_none()) return true;
  if (auto* text = left.as_string()) return *text == *right.as_string();
  if (auto* list = left.as_list()) return lists_equal(*list, *right.as_list(), depth);
  if (auto* map = left.as_map()) return map == right.as_map() || maps_equal(*map, *right.as_map(), depth);
  // Host objects are equal only when they are the same instance.
  if (auto* object = left.as_object()) return object == right.as_object();
  // Undefined and error values end up here, so they equal nothing, themselves included.
  return false;
}

}  // namespace

bool values_equal(const Value& left, const Value& right) { return equal_at(left, right, 0); }

}  // namespace karvo_jinja
