// The YAML value tree: null, boolean, number, string, sequence, ordered
// mapping and tagged value. It carries no positions (YamlFile::line_of finds
// lines in the text). Also the tree operations every project reader uses:
// merge keys, key normalisation, scalar text and conversion to JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvo_core::yaml {

class Value;
struct Entry;
using Sequence = std::vector<Value>;
/// Ordered; keys unique once the reader has built it.
using Mapping = std::vector<Entry>;

struct Null {
  bool operator==(const Null&) const = default;
};

/// A YAML 1.2 core-schema number and its canonical text ("31" for 0x1F).
struct Number {
  bool is_integer = true;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  bool operator==(const Number& other) const { return text == other.text; }
};

/// A value with an explicit tag other than the core schema's own.
struct Tagged {
  std::string tag;
  std::unique_ptr<Value> inner;

  Tagged(std::string tag_p, Value inner_p);
  Tagged(const Tagged& other);
  Tagged& operator=(const Tagged& other);
  Tagged(Tagged&&) noexcept = default;
  Tagged& operator=(Tagged&&) noexcept = default;
  ~Tagged();
};

class Value {
 public:
  using Data = std::variant<Null, bool, Number, std::string, Sequence, Mapping, Tagged>;

  // Defined after Entry: the variant's members need Entry complete.
  Value();
  Value(Data data_p);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  bool is_null() const { return std::holds_alternative<Null>(data); }
  bool is_tagged() const { return std::holds_alternative<Tagged>(data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const Number* as_number() const { return std::get_if<Number>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&data); }
  Sequence* as_sequence() { return std::get_if<Sequence>(&data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&data); }
  Mapping* as_mapping() { return std::get_if<Mapping>(&data); }
  const Tagged* as_tagged() const { return std::get_if<Tagged>(&data); }

  /// This value with any tags looked through.
  const Value& untagged() const;
  Value& untagged();

  Data data;
};

struct Entry {
  Value key;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(Data data_p) : data(std::move(data_p)) {}
inline Value::Value(const Value& other) = default;
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value::~Value() = default;

/// The entry whose key is the string `key` (a tag on the key looked through).
const Value* find(const Mapping& mapping, std::string_view key);
const Entry* find_entry(const Mapping& mapping, std::string_view key);

/// A text equal for two keys exactly when they are equal values (duplicate checks).
std::string key_identity(const Value& value);

/// A number from a plain scalar's text, following the core schema; none for other text.
std::optional<Number> parse_number(std::string_view text);

/// Expands `<<` in place; the only error text is "`<<` must be a map or a list of maps".
std::optional<std::string> merge_keys(Value& value);

/// Turns scalar and null keys into strings in place; false when a key is a list or a map.
bool string_keys(Value& value);

/// The text of a string, boolean or number; none for anything else.
std::optional<std::string> scalar_str(const Value& value);

/// A mapping as a JSON object, keys in order; an empty object for anything else
/// or when a key isn't a plain string. Tags on values are looked through.
nlohmann::ordered_json yaml_map_to_json(const Value& value);

/// Any value as JSON; none when a mapping inside has a key that isn't a plain string.
std::optional<nlohmann::ordered_json> to_json(const Value& value);

}  // namespace karvo_core::yaml
