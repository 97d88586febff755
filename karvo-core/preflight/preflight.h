// Template scanning without rendering: the var()/env_var() calls, called
// names, ref() targets, unknown `run` attributes and macro definitions of a
// template text, found by fixed regular expressions inside {{ }} and {% %}
// tags only, plus a compile-only syntax check. Pure functions: they report
// nothing, render nothing and are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_core::preflight {

/// One var() or env_var() call whose first argument is a quoted name.
struct Call {
  std::string name;
  /// "var" or "env_var".
  std::string function;
  /// 1-based line of the function name.
  std::uint32_t line = 0;
  /// True when a second argument follows the name.
  bool has_default = false;
  friend bool operator==(const Call&, const Call&) = default;
};

struct MacroDef {
  std::string name;
  /// The text between the `{% macro %}` tag and the `{% endmacro %}` tag.
  std::string body;
  /// Line breaks before the body starts: the body's 0-based first line.
  std::uint32_t line = 0;
  friend bool operator==(const MacroDef&, const MacroDef&) = default;
};

/// A name or text found at a 1-based line.
struct Found {
  std::string text;
  std::uint32_t line = 0;
  friend bool operator==(const Found&, const Found&) = default;
};

struct SyntaxError {
  /// None when the engine gave no line.
  std::optional<std::uint32_t> line;
  std::string message;
};

/// Compiles `text` as the template `name` in a bare engine environment.
karvo::Result<void, SyntaxError> check_syntax(std::string_view name, std::string_view text);

std::vector<Call> calls(std::string_view text);
/// Every name written as a call, in text order, repeats kept.
std::vector<std::string> called_names(std::string_view text);
/// The quoted names of ref() calls.
std::vector<Found> refs(std::string_view text);
/// "run.x" or "run.date.y" for each attribute the run context doesn't have.
std::vector<Found> unknown_run_refs(std::string_view text);
/// Scans the whole text, tags or not.
std::vector<MacroDef> macro_defs(std::string_view text);

}  // namespace karvo_core::preflight
