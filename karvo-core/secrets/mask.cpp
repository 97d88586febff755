// Implementation details: the pure half of masking. The registry (registry.cpp)
// only decides which list applies; everything here takes the list as a value.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "karvo-core/secrets/secrets.h"
#include "karvo-text/unicode.h"

namespace karvo_core::secrets {
namespace {

// Values of three characters or fewer would mask ordinary words and numbers.
constexpr std::size_t kMinSecretChars = 4;

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Number of scalar values in `text`, or nothing when it is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const karvo_text::unicode::Decoded decoded = karvo_text::unicode::decode_at(text, pos);
    // A bad byte decodes as a one-byte U+FFFD; a real U+FFFD takes three.
    if (decoded.scalar == kReplacementCharacter && decoded.length_bytes == 1) return std::nullopt;
    pos += decoded.length_bytes;
  }
  return count;
}

std::string replace_all(std::string_view text, std::string_view secret) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t found = text.find(secret, from);
    if (found == std::string_view::npos) break;
    out.append(text.substr(from, found - from));
    out.append(kReplacement);
    from = found + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

bool occurs(std::string_view text, const std::string& secret) {
  return !secret.empty() && text.find(secret) != std::string_view::npos;
}

}  // namespace

Masked Masked::unchanged(std::string_view text) {
  Masked masked;
  masked.unchanged_ = text;
  return masked;
}

Masked Masked::replaced(std::string text) {
  Masked masked;
  masked.replaced_ = std::move(text);
  masked.changed_ = true;
  return masked;
}

std::string_view Masked::view() const {
  return changed_ ? std::string_view(replaced_) : unchanged_;
}

std::string Masked::str() const& { return std::string(view()); }

std::string Masked::str() && { return changed_ ? std::move(replaced_) : std::string(unchanged_); }

SecretList collect(std::span<const std::string_view> environment) {
  SecretList values;
  for (const std::string_view entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    const std::string_view value = entry.substr(equals + 1);
    if (!name.starts_with(kVariablePrefix) || !utf8_length(name)) continue;
    const std::optional<std::size_t> chars = utf8_length(value);
    if (!chars || *chars < kMinSecretChars) continue;
    values.emplace_back(value);
  }
  // Longest first, so a secret that contains another is replaced whole before
  // the shorter one could leave pieces of it visible.
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

Masked mask_with(std::string_view text, const SecretList& secrets) {
  std::size_t first = 0;
  while (first < secrets.size() && !occurs(text, secrets[first])) ++first;
  if (first == secrets.size()) return Masked::unchanged(text);
  std::string out = replace_all(text, secrets[first]);
  for (std::size_t i = first + 1; i < secrets.size(); ++i) {
    if (occurs(out, secrets[i])) out = replace_all(out, secrets[i]);
  }
  return Masked::replaced(std::move(out));
}

nlohmann::ordered_json mask_json_with(nlohmann::ordered_json document, const SecretList& secrets) {
  if (secrets.empty()) return document;
  if (document.is_string()) {
    Masked masked = mask_with(document.get_ref<const std::string&>(), secrets);
    if (masked.is_changed()) document = std::move(masked).str();
    return document;
  }
  if (document.is_array()) {
    for (auto& element : document) element = mask_json_with(std::move(element), secrets);
    return document;
  }
  if (!document.is_object()) return document;
  // Keys are rebuilt in order; two keys that mask alike keep the first one's
  // place and the last one's value, as a repeated key does when JSON is read.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (auto& [key, value] : document.items()) {
    object[mask_with(key, secrets).str()] = mask_json_with(std::move(value), secrets);
  }
  return object;
}

}  // namespace karvo_core::secrets
