/*
 * Reads plain scalar text as numbers and reshapes a parsed value tree in place. merge_keys,
 * merge_mapping and merge_sources call one another down the tree to replace `<<` entries, and
 * string_keys walks the same shape to turn keys into text. key_identity decides which keys count
 * as the same during a merge, while a number's canonical text decides how a numeric key is
 * spelled. to_json accepts only plain string keys, so it suits a tree that string_keys has already
 * passed over. Failures go up as an error text, an empty optional or false, and the tree may then
 * be partly changed.
 */
#include "karvo-core/yaml/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace karvo_core::yaml {
namespace {

constexpr std::string_view kMergeKey = "<<";
constexpr std::string_view kMergeError = "`<<` must be a map or a list of maps";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Predicate>
bool all_of(std::string_view text, Predicate predicate) {
  // An empty text fails, so a lone `-`, which has no digits after its sign, isn't tried as an
  // integer.
  if (text.empty()) return false;
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

std::string float_text(double real) {
  // NaN and the infinities return early; their printed forms have neither a point nor an `e`, so
  // they would get `.0` added below.
  if (std::isnan(real)) return ".nan";
  if (std::isinf(real)) return real < 0 ? "-.inf" : ".inf";
  std::string text = fmt::format("{}", real);
  // A whole real prints without a point, so 1e3 prints as `1000` and becomes `1000.0`, distinct
  // from the integer's text. `1e+20` already has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Numbers compare by text alone, so the text is built from the value and not from what was
// written: 0x1F and 31 both carry `31`.
Number make_integer(std::int64_t value) { return Number{true, value, 0, std::to_string(value)}; }
Number make_real(double value) { return Number{false, 0, value, float_text(value)}; }

std::optional<Number> parse_radix(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The digits are read as unsigned, so values above the signed range still arrive here and become
  // reals: 0xFFFFFFFFFFFFFFFF gives about 1.8e19.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_real(static_cast<double>(value));
  }
  return make_integer(static_cast<std::int64_t>(value));
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  const size_t int_start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const bool has_int = pos > int_start;
  bool has_fraction = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t fraction_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    has_fraction = pos > fraction_start;
  }
  // One side of the point may be empty, so `5.` and `.5` pass, but `.` and `+.` have no digit at
  // all.
  if (!has_int && !has_fraction) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    // An exponent needs a digit, so `1e` and `1e+` stop here; `1ex` fails at the final length
    // check.
    if (pos == text.size()) return false;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
  }
  return pos == text.size();
}

// Needs a non-empty text, as it reads text[0] at once. Digits alone are tried as an integer first;
// when they overflow 64 bits, control falls through to the real path, so 99999999999999999999
// becomes a real.
std::optional<Number> parse_decimal(std::string_view text) {
  const bool negative = text[0] == '-';
  std::string_view digits = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
  if (all_of(digits, is_digit)) {
    std::int64_t value = 0;
    // The minus is parsed together with the digits because -9223372036854775808 fits while its
    // positive form doesn't. A plus is dropped, since from_chars rejects it.
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    const char* end = signed_text.data() + signed_text.size();
    const auto result = std::from_chars(signed_text.data(), end, value);
    if (result.ec == std::errc() && result.ptr == end) return make_integer(value);
  }
  if (!is_float_text(text)) return std::nullopt;
  const std::string unsigned_text = std::string(digits);
  double real = 0;
  const char* end = unsigned_text.data() + unsigned_text.size();
  const auto result = std::from_chars(unsigned_text.data(), end, real);
  if (result.ec == std::errc::result_out_of_range) {
    real = std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc() || result.ptr != end) {
    return std::nullopt;
  }
  // The sign was cut off before the conversion and is put back here, so `-0.0` keeps its minus.
  return make_real(negative ? -real : real);
}

bool equal(const Value& a, const Value& b);

bool equal_data(const Sequence& a, const Sequence& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!equal(a[i], b[i])) return false;
  }
  return true;
}

bool equal_data(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!equal(a[i].key, b[i].key) || !equal(a[i].value, b[i].value)) return false;
  }
  return true;
}

bool equal_data(const Tagged& a, const Tagged& b) { return a.tag == b.tag && equal(*a.inner, *b.inner); }

template <typename T>
bool equal_data(const T& a, const T& b) {
  return a == b;
}

bool equal(const Value& a, const Value& b) {
  if (a.data.index() != b.data.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return equal_data(left, std::get<T>(b.data));
      },
      a.data);
}

// A text that is equal for two keys exactly when the keys are equal values.
void append_identity(const Value& value, std::string& out) {
  if (value.is_null()) {
    out += "n;";
  } else if (const bool* flag = value.as_bool()) {
    out += *flag ? "b1;" : "b0;";
  } else if (const Number* number = value.as_number()) {
    // The canonical text makes 0x1F and 31 the same key, `d31;`, while 31.0 gives `d31.0;` and the
    // string '31' gives `s2:31`.
    out += "d" + number->text + ";";
  } else if (const std::string* text = value.as_string()) {
    // The length prefix marks where the string ends, so a string that contains `;` or `]` can't be
    // mistaken for the marks around it.
    out += "s" + std::to_string(text->size()) + ":" + *text;
  } else if (const Sequence* sequence = value.as_sequence()) {
    out += "[";
    for (const Value& item : *sequence) append_identity(item, out);
    out += "]";
  } else if (const Mapping* mapping = value.as_mapping()) {
    out += "{";
    // Entries are written in their order, so the same entries in another order give a different
    // text.
    for (const Entry& entry : *mapping) {
      append_identity(entry.key, out);
      append_identity(entry.value, out);
    }
    out += "}";
  } else if (const Tagged* tagged = value.as_tagged()) {
    out += "t" + std::to_string(tagged->tag.size()) + ":" + tagged->tag;
    append_identity(*tagged->inner, out);
  }
}

// Adds the entries of one mapping or a list of mappings to `mapping`. `sources` belongs to this
// call, so entries are moved out of it and not copied.
std::optional<std::string> merge_sources(Mapping& mapping, Value sources) {
  Sequence list;
  if (Mapping* single = sources.as_mapping()) {
    list.push_back(Value(std::move(*single)));
  } else if (Sequence* many = sources.as_sequence()) {
    list = std::move(*many);
  } else {
    return std::string(kMergeError);
  }
  std::unordered_set<std::string> present;
  // The mapping's own keys go in first and so beat all sources, and an earlier source beats a
  // later one. Merging {a: 1, z: 9} into {a: 2} adds only z.
  for (const Entry& entry : mapping) present.insert(key_identity(entry.key));
  for (Value& source : list) {
    // A source's own `<<` is expanded before its entries are taken; otherwise that `<<` entry
    // would itself be added to the mapping.
    if (auto error = merge_keys(source)) return error;
    // as_mapping doesn't look through tags, so a tagged map in the list is an error, just like a
    // scalar.
    Mapping* entries = source.as_mapping();
    if (entries == nullptr) return std::string(kMergeError);
    for (Entry& entry : *entries) {
      if (!present.insert(key_identity(entry.key)).second) continue;
      mapping.push_back(std::move(entry));
    }
  }
  return std::nullopt;
}

std::optional<std::string> merge_mapping(Mapping& mapping) {
  for (size_t i = 0; i < mapping.size(); ++i) {
    const std::string* key = mapping[i].key.as_string();
    if (key == nullptr || *key != kMergeKey) continue;
    // Removal moves the last entry into the freed place; the key order after
    // a merge depends on it.
    Value sources = std::move(mapping[i].value);
    // The sources were moved out first because this overwrites their slot; the check keeps the
    // last entry from being moved onto itself. With k1, <<, k2, k3 the order becomes k1, k3, k2,
    // and merged entries follow at the end.
    if (i + 1 != mapping.size()) mapping[i] = std::move(mapping.back());
    mapping.pop_back();
    if (auto error = merge_sources(mapping, std::move(sources))) return error;
    // Keys in a mapping are unique, so there is no second `<<` to look for, and the sources arrive
    // with theirs already expanded.
    break;
  }
  for (Entry& entry : mapping) {
    if (auto error = merge_keys(entry.value)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> key_text(const Value& key) {
  const Value& inner = key.untagged();
  // Null is handled here because scalar_str has no text for it.
  if (inner.is_null()) return std::string("null");
  if (inner.as_sequence() != nullptr || inner.as_mapping() != nullptr) return std::nullopt;
  return scalar_str(inner);
}

bool all_keys_strings(const Mapping& mapping) {
  for (const Entry& entry : mapping) {
    if (entry.key.untagged().as_string() == nullptr) return false;
  }
  return true;
}

// Keys that differ as values can share a text, such as 1 and '1'. The later value then takes the
// earlier place: {1: a, x: b, '1': c} becomes {1: c, x: b}. On false some values have already been
// moved out, so the mapping must not be used further.
bool rebuild_keys(Mapping& mapping) {
  Mapping rebuilt;
  std::unordered_map<std::string, size_t> position;
  for (Entry& entry : mapping) {
    auto text = key_text(entry.key);
    if (!text) return false;
    // rebuilt.size() is the index a new entry is about to take, so `position` leads from each text
    // to its place.
    const auto [found, inserted] = position.emplace(*text, rebuilt.size());
    if (!inserted) {
      rebuilt[found->second].value = std::move(entry.value);
      continue;
    }
    rebuilt.push_back(Entry{Value(std::move(*text)), std::move(entry.value)});
  }
  mapping = std::move(rebuilt);
  return true;
}

}  // namespace

std::string key_identity(const Value& value) {
  std::string out;
  append_identity(value, out);
  return out;
}

Tagged::Tagged(std::string tag_p, Value inner_p)
    : tag(std::move(tag_p)), inner(std::make_unique<Value>(std::move(inner_p))) {}
// Copies are deep, since the pointer has a single owner. `other` must still hold its inner value;
// a moved-from Tagged has a null pointer.
Tagged::Tagged(const Tagged& other) : tag(other.tag), inner(std::make_unique<Value>(*other.inner)) {}
Tagged& Tagged::operator=(const Tagged& other) {
  if (this != &other) {
    tag = other.tag;
    inner = std::make_unique<Value>(*other.inner);
  }
  return *this;
}
// Defined here because Value is only declared where Tagged is defined, and unique_ptr needs the
// complete type to delete it.
Tagged::~Tagged() = default;

// Tags can be stacked, so the loop runs until a value without one. The reference points into this
// tree and lasts no longer than it does.
const Value& Value::untagged() const {
  const Value* value = this;
  while (const Tagged* tagged = value->as_tagged()) value = tagged->inner.get();
  return *value;
}

Value& Value::untagged() {
  Value* value = this;
  while (Tagged* tagged = std::get_if<Tagged>(&value->data)) value = tagged->inner.get();
  return *value;
}

const Entry* find_entry(const Mapping& mapping, std::string_view key) {
  for (const Entry& entry : mapping) {
    const std::string* text = entry.key.untagged().as_string();
    if (text != nullptr && *text == key) return &entry;
  }
  return nullptr;
}

// A null pointer means the key is absent; a key whose value is YAML null gives a pointer to that
// null value.
const Value* find(const Mapping& mapping, std::string_view key) {
  const Entry* entry = find_entry(mapping, key);
  return entry == nullptr ? nullptr : &entry->value;
}

std::optional<Number> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The prefix must come first, so `-0x1F` matches neither radix branch, fails in parse_decimal
  // too and is no number.
  if (text.size() > 2 && text.substr(0, 2) == "0o" && all_of(text.substr(2), is_octal)) {
    return parse_radix(text.substr(2), 8);
  }
  if (text.size() > 2 && text.substr(0, 2) == "0x" && all_of(text.substr(2), is_hex)) {
    return parse_radix(text.substr(2), 16);
  }
  std::string_view unsigned_text = text;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') unsigned_text = text.substr(1);
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    return make_real(negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity());
  }
  // Compared with the sign still on, so `-.nan` is no number although `-.inf` is.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return make_real(std::numeric_limits<double>::quiet_NaN());
  }
  return parse_decimal(text);
}

// Entry point of the merge recursion: merge_mapping comes back here for each value it holds. The
// first error ends the walk and leaves the parts before it already merged.
std::optional<std::string> merge_keys(Value& value) {
  Value& inner = value.untagged();
  if (Mapping* mapping = inner.as_mapping()) return merge_mapping(*mapping);
  if (Sequence* sequence = inner.as_sequence()) {
    for (Value& item : *sequence) {
      if (auto error = merge_keys(item)) return error;
    }
  }
  return std::nullopt;
}

bool string_keys(Value& value) {
  Value& inner = value.untagged();
  if (Sequence* sequence = inner.as_sequence()) {
    for (Value& item : *sequence) {
      if (!string_keys(item)) return false;
    }
    return true;
  }
  Mapping* mapping = inner.as_mapping();
  if (mapping == nullptr) return true;
  // A mapping whose keys are all strings isn't rebuilt and keeps any tags on them, so {!t a: 1, b:
  // 2} stays as it is, while {!t 1: a} becomes {1: a}.
  if (!all_keys_strings(*mapping) && !rebuild_keys(*mapping)) return false;
  for (Entry& entry : *mapping) {
    if (!string_keys(entry.value)) return false;
  }
  return true;
}

// Tags aren't looked through; a caller that wants the inner scalar calls untagged() first, as
// key_text does.
std::optional<std::string> scalar_str(const Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  if (const bool* flag = value.as_bool()) return std::string(*flag ? "true" : "false");
  if (const Number* number = value.as_number()) return number->text;
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> to_json(const Value& value) {
  const Value& inner = value.untagged();
  if (inner.is_null()) return nlohmann::ordered_json(nullptr);
  if (const bool* flag = inner.as_bool()) return nlohmann::ordered_json(*flag);
  if (const Number* number = inner.as_number()) {
    return number->is_integer ? nlohmann::ordered_json(number->integer)
                              : nlohmann::ordered_json(number->real);
  }
  if (const std::string* text = inner.as_string()) return nlohmann::ordered_json(*text);
  if (const Sequence* sequence = inner.as_sequence()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Value& item : *sequence) {
      auto converted = to_json(item);
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // All other kinds have returned above and untagged() leaves no tag, so as_mapping can't be null
  // here.
  for (const Entry& entry : *inner.as_mapping()) {
    const std::string* key = entry.key.as_string();
    // Unlike a tag on a value, a tag on a key isn't looked through, so one tagged key makes the
    // whole conversion give none.
    if (key == nullptr) return std::nullopt;
    auto converted = to_json(entry.value);
    if (!converted) return std::nullopt;
    out[*key] = std::move(*converted);
  }
  return out;
}

nlohmann::ordered_json yaml_map_to_json(const Value& value) {
  // Checked before any tag is looked through, so a tagged mapping at the top gives an empty
  // object, while one deeper inside is converted.
  if (value.as_mapping() == nullptr) return nlohmann::ordered_json::object();
  auto converted = to_json(value);
  if (!converted) return nlohmann::ordered_json::object();
  return std::move(*converted);
}

}  // namespace karvo_core::yaml
