// Template values: none, booleans, 64-bit integers (signed, and unsigned above
// the signed range), doubles, UTF-8 strings, lists, insertion-ordered maps,
// host objects, undefined values and error values. Lists and maps are shared
// by reference as in Jinja, so copying a Value is cheap; an error value fails
// the render only when a template uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvo-jinja/error.h"

namespace karvo_jinja {

class Value;
class Object;
class Map;
struct Args;

using List = std::vector<Value>;

struct None {};
/// A missing name or attribute; `name` says what was looked up, when known.
struct Undefined {
  std::string name;
  /// What an inline `if` without `else` gives when false: prints as nothing,
  /// is false and iterates as empty even in strict mode, as in Jinja.
  bool lenient = false;
};
struct ErrorValue {
  std::shared_ptr<const Error> error;
};

class Value {
 public:
  using Storage = std::variant<None, Undefined, bool, int64_t, uint64_t, double, std::string,
                               std::shared_ptr<List>, std::shared_ptr<Map>,
                               std::shared_ptr<Object>, ErrorValue>;

  Value() = default;
  // Destroying a list nested a hundred thousand deep must not recurse as
  // deep, so the destructor and assignments take containers apart in a loop.
  ~Value();
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  Value(None) {}
  Value(Undefined undefined) : storage_(std::move(undefined)) {}
  Value(bool flag) : storage_(flag) {}
  Value(int number) : storage_(int64_t{number}) {}
  Value(int64_t number) : storage_(number) {}
  /// Unsigned values that fit the signed range are stored signed.
  Value(uint64_t number);
  Value(double number) : storage_(number) {}
  Value(std::string text) : storage_(std::move(text)) {}
  Value(std::string_view text) : storage_(std::string(text)) {}
  Value(const char* text) : storage_(std::string(text)) {}
  Value(List list) : storage_(std::make_shared<List>(std::move(list))) {}
  Value(Map map);
  Value(std::shared_ptr<Object> object) : storage_(std::move(object)) {}
  Value(ErrorValue error) : storage_(std::move(error)) {}
  static Value from_error(Error error);

  const Storage& storage() const { return storage_; }

  bool is_none() const { return std::holds_alternative<None>(storage_); }
  bool is_undefined() const { return std::holds_alternative<Undefined>(storage_); }
  bool is_error() const { return std::holds_alternative<ErrorValue>(storage_); }
  bool is_bool() const { return std::holds_alternative<bool>(storage_); }
  /// Integers of either signedness (booleans excluded).
  bool is_integer() const {
    return std::holds_alternative<int64_t>(storage_) || std::holds_alternative<uint64_t>(storage_);
  }
  bool is_float() const { return std::holds_alternative<double>(storage_); }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return std::holds_alternative<std::string>(storage_); }
  bool is_list() const { return std::holds_alternative<std::shared_ptr<List>>(storage_); }
  bool is_map() const { return std::holds_alternative<std::shared_ptr<Map>>(storage_); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(storage_); }

  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  List* as_list() const;
  Map* as_map() const;
  Object* as_object() const;
  std::optional<int64_t> as_int() const;
  std::optional<double> as_double() const;
  bool as_bool_unchecked() const { return std::get<bool>(storage_); }

  /// A short name of the value's type for messages ("string", "list", ...).
  std::string kind_name() const;

 private:
  Storage storage_;
};

/// A map that keeps its keys in insertion order.
class Map {
 public:
  using Entry = std::pair<Value, Value>;
  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;
  void set(Value key, Value value);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

/// Arguments of a call: positional first, then keyword arguments in call order.
struct Args {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> keyword;

  const Value* keyword_arg(std::string_view name) const;
};

/// What an object looks like to tests and filters such as `mapping`.
enum class ObjectShape { Plain, Map, Sequence };

/// A host object. Every hook has a default, so an object overrides only what
/// it offers. Objects are shared between values, so hooks are const.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string type_name() const { return "object"; }
  virtual ObjectShape shape() const { return ObjectShape::Plain; }
  /// An Undefined value when the object has no such attribute.
  virtual Value attribute(std::string_view name) const;
  /// Item access; by default a string key reads the attribute.
  virtual Value item(const Value& key) const;
  virtual Result<Value> call_method(std::string_view name, const Args& args) const;
  virtual bool is_callable() const { return false; }
  virtual Result<Value> call(const Args& args) const;
  virtual std::optional<size_t> length() const { return std::nullopt; }
  virtual bool truthy() const;
  /// The items a `for` loop visits, or nothing when the object isn't iterable.
  virtual std::optional<List> iterate() const { return std::nullopt; }
  /// The text printed for the object.
  virtual Result<std::string> display() const;
};

/// Prints a value the way `{{ }}` does: true/false, none, floats like Python's
/// repr, lists and maps as `[1, "a"]` and `{"k": 1}`.
Result<std::string> to_display(const Value& value);
/// A float in Python's repr form (shortest round trip, ".0" when integral).
std::string format_float(double number);
/// Equality as Jinja sees it: numbers across int/float/bool, deep lists and maps.
bool values_equal(const Value& left, const Value& right);
/// Lower-cases as the `lower` filter does: ASCII, Latin-1, Greek and Cyrillic
/// letters; other characters keep their case.
std::string to_lower(std::string_view text);

}  // namespace karvo_jinja
