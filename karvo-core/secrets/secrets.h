// Secret masking: every text the host shows or writes passes through mask(),
// which replaces the values of `KARVO_SECRET_` environment variables by
// "*****". Holds the process's one global registry (a switch and the list,
// installed once by the entry point from the variables it read); tests swap
// it with ScopedSecrets. mask() may return a view of its argument: keep the
// argument alive while in use.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace karvo_core::secrets {

inline constexpr std::string_view kVariablePrefix = "KARVO_SECRET_";
inline constexpr std::string_view kReplacement = "*****";

/// Secret values in the order they are applied: longest first.
using SecretList = std::vector<std::string>;

/// The result of masking: the given text itself when nothing had to change,
/// else an owned copy with the secrets replaced.
class Masked {
 public:
  static Masked unchanged(std::string_view text);
  static Masked replaced(std::string text);

  /// Valid while this object, and for an unchanged text its argument, live.
  std::string_view view() const;
  bool is_changed() const { return changed_; }
  std::string str() const&;
  std::string str() &&;

 private:
  Masked() = default;

  std::string_view unchanged_;
  std::string replaced_;
  bool changed_ = false;
};

/// Builds the list from environment entries written "NAME=value", in the
/// environment's order: values of names that begin with the prefix and that
/// are longer than three Unicode characters, longest in bytes first (ties
/// keep their order), a value equal to the one before it dropped. Entries
/// that are not valid UTF-8 or have no `=` are skipped.
SecretList collect(std::span<const std::string_view> environment);

/// `text` with every non-overlapping occurrence of each secret, left to right,
/// replaced by "*****", one secret after another in list order.
Masked mask_with(std::string_view text, const SecretList& secrets);

/// The document with every string value and object key masked. Masking the
/// serialised text instead would miss a secret that is written escaped and
/// could break the JSON where a secret equals a bare token such as `true`.
/// Numbers, booleans and null are left as they are.
nlohmann::ordered_json mask_json_with(nlohmann::ordered_json document, const SecretList& secrets);

/// Switches masking for the whole process; it is on when the program starts.
void set_enabled(bool enabled);
bool is_enabled();

/// Sets the process's list from the environment entries the entry point
/// read ("NAME=value", see collect); until then the list is empty.
void install(std::span<const std::string> environment);

/// Masks with the process's list; with masking off the text comes back
/// unchanged. Thread-safe.
Masked mask(std::string_view text);

/// mask() for a JSON document before it is serialised.
nlohmann::ordered_json mask_json(nlohmann::ordered_json document);

/// For tests: while it lives, masking is on and the list is built from
/// `environment` instead of the process's; the previous switch and list come
/// back when it goes. Nest them only in LIFO order.
class ScopedSecrets {
 public:
  explicit ScopedSecrets(std::span<const std::string_view> environment);
  ~ScopedSecrets();
  ScopedSecrets(const ScopedSecrets&) = delete;
  ScopedSecrets& operator=(const ScopedSecrets&) = delete;

 private:
  bool saved_enabled_;
  std::shared_ptr<const SecretList> saved_secrets_;
};

}  // namespace karvo_core::secrets
