// Diagnostics: findings about a project, collected instead of stopping the
// work. A Diagnostics list drops exact repeats, counts by severity and sorts
// for display (file, then line, then severity); it never fails. The code of a
// finding is always a string literal: Diagnostic keeps only a view of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::diag {

enum class Severity : std::uint8_t { Error, Warning };

/// "error" or "warning".
std::string_view severity_text(Severity severity);

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string_view code;
  std::string message;
  std::optional<std::filesystem::path> file;
  std::optional<std::uint32_t> line;
  /// Set only by the undeclared-plugin check; no output shows it.
  std::optional<karvo_protocol::PluginId> plugin_id;
};

/// "error[code]: file:line: message", the location left out where unknown.
std::string to_text(const Diagnostic& diagnostic);

/// {"severity", "code", "message", "file", "line"}; fails when the file isn't UTF-8.
karvo::Result<nlohmann::ordered_json> to_json(const Diagnostic& diagnostic);

/// Paths compared by component: `a//b`, `a/./b` and `a/b/` are the same file.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

/// Component-wise byte order: `reports/a.yml` sorts before `reports-old/b.yml`.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

class Diagnostics {
 public:
  using Optional = std::optional<std::filesystem::path>;

  /// Appends unless an equal diagnostic (all six fields) is already listed.
  void push(Diagnostic diagnostic);
  void error(std::string_view code, Optional file, std::optional<std::uint32_t> line,
             std::string message);
  void warning(std::string_view code, Optional file, std::optional<std::uint32_t> line,
               std::string message);

  bool has_errors() const { return error_count() > 0; }
  size_t error_count() const;
  size_t warning_count() const;
  bool is_empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  /// Display order; the list itself keeps push order.
  std::vector<const Diagnostic*> sorted() const;
  /// The sorted diagnostics as a JSON array; fails like to_json.
  karvo::Result<nlohmann::ordered_json> sorted_json() const;

  std::vector<Diagnostic>::const_iterator begin() const { return items_.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return items_.end(); }
  /// For the step that rewrites messages of undeclared-plugin findings in place.
  std::vector<Diagnostic>& items() { return items_; }

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace karvo_core::diag
