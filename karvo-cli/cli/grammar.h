// The declared command tree of `karvo`: every command, argument, value name,
// default, possible value, repetition rule, conflict and help text. The
// matcher (parse.cpp) and the help pages (help.cpp) both read it, so help
// and parsing can't drift apart. Plain data; build_tree() returns a new tree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace karvo::cli {

enum class ValueKind : std::uint8_t {
  Flag,      // no value
  Text,      // any valid UTF-8 word, the empty text included
  Path,      // any bytes, but not empty
  Choice,    // one of `choices`, matched exactly
  Var,       // NAME=VALUE, checked by parse_var
  RowCount,  // unsigned 64-bit decimal
};

struct ChoiceValue {
  std::string_view name;
  std::string_view help;
};

struct ArgSpec {
  /// The field it fills, e.g. "project_dir"; unique within a command and the globals.
  std::string_view id;
  char short_name = 0;
  /// Empty for a positional argument.
  std::string_view long_name;
  std::string_view value_name;
  ValueKind kind = ValueKind::Flag;
  std::string_view help;
  /// Shown in help as "[default: …]"; also what an optional value stands for.
  std::string_view default_value;
  std::span<const ChoiceValue> choices;
  /// Collects every occurrence instead of refusing a second one.
  bool multiple = false;
  /// One use takes every following word up to the next option word.
  bool greedy = false;
  /// The value may be left out (`--preview` alone).
  bool optional_value = false;
  bool required = false;
  bool global = false;
  std::vector<std::string_view> conflicts;

  bool is_positional() const { return long_name.empty(); }
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<ArgSpec> args;
  /// Non-empty means a subcommand is required.
  std::vector<CommandSpec> subcommands;
};

/// The root command `karvo`, its global options in `args`.
CommandSpec build_tree();

/// The value sets, in their help and error order.
std::span<const ChoiceValue> verbosity_values();
std::span<const ChoiceValue> log_format_values();
std::span<const ChoiceValue> color_values();
std::span<const ChoiceValue> ls_output_values();

}  // namespace karvo::cli
