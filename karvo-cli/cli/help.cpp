// Implementation details: help pages are laid out in sections (commands,
// arguments, options), each a two-column list aligned on its longest entry;
// no wrapping, so a page reads the same on every terminal.

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "karvo-cli/cli/matches.h"

namespace karvo::cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// A required argument stands in angle brackets, an optional one in square brackets, and dots mark
// one that repeats: a required DIR gives `<DIR>`, an optional repeating SELECTOR gives
// `[SELECTOR]...`.
std::string positional_form(const ArgSpec& arg) {
  if (arg.required) return fmt::format("<{}>{}", arg.value_name, arg.multiple ? "..." : "");
  return fmt::format("[{}]{}", arg.value_name, arg.multiple ? "..." : "");
}

// The result starts with its own space so callers can append it straight to the option name; a
// flag adds nothing. An optional value is tested before greediness, so an option with both would
// show no dots.
std::string value_form(const ArgSpec& arg) {
  if (arg.kind == ValueKind::Flag) return "";
  if (arg.optional_value) return fmt::format(" [<{}>]", arg.value_name);
  return fmt::format(" <{}>{}", arg.value_name, arg.greedy ? "..." : "");
}

std::string option_cell(const ArgSpec& arg) {
  // Four spaces take the place of `-s, `, so the long names line up whether or not there is a
  // short one.
  const std::string short_part = arg.short_name != 0 ? fmt::format("-{}, ", arg.short_name) : "    ";
  return fmt::format("{}--{}{}", short_part, arg.long_name, value_form(arg));
}

std::string help_cell(const ArgSpec& arg) {
  // Pieces are joined only at the end, so an absent help text, default or choice list leaves no
  // stray space.
  std::vector<std::string> parts;
  if (!arg.help.empty()) parts.emplace_back(arg.help);
  if (!arg.default_value.empty()) parts.push_back(fmt::format("[default: {}]", arg.default_value));
  if (!arg.choices.empty()) {
    std::vector<std::string_view> names;
    for (const ChoiceValue& value : arg.choices) names.push_back(value.name);
    parts.push_back(fmt::format("[possible values: {}]", fmt::join(names, ", ")));
  }
  std::string cell = fmt::format("{}", fmt::join(parts, " "));
  // One choice with a help text is enough to list them all on lines of their own, below the
  // bracketed summary.
  const bool explained = std::any_of(arg.choices.begin(), arg.choices.end(),
                                     [](const ChoiceValue& value) { return !value.help.empty(); });
  if (!explained) return cell;
  for (const ChoiceValue& value : arg.choices) {
    cell += value.help.empty() ? fmt::format("\n- {}", value.name) : fmt::format("\n- {}: {}", value.name, value.help);
  }
  return cell;
}

// Continuation lines of a help cell stand under its first line.
std::string section(std::string_view heading, const Rows& rows) {
  if (rows.empty()) return "";
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text = fmt::format("\n{}:\n", heading);
  // Two spaces before the left cell plus two between the columns make the 4: with a longest entry
  // of 8, continuation lines start after 12 spaces.
  const std::string indent(width + 4, ' ');
  for (const auto& [left, right] : rows) {
    std::string shown = right;
    // The search resumes just past the newline it handled; the inserted indent holds no newline,
    // so each one is treated once.
    for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1)) {
      shown.insert(at + 1, indent);
    }
    const std::string line = fmt::format("  {:<{}}  {}", left, width, shown);
    // An empty right cell would leave the padding of the left one behind; cutting after the last
    // non-blank character drops it.
    text += fmt::format("{}\n", line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return text;
}

}  // namespace

std::string display_arg(const ArgSpec& arg) {
  if (arg.is_positional()) return positional_form(arg);
  return fmt::format("--{}{}", arg.long_name, value_form(arg));
}

std::string usage_line(std::string_view program, std::span<const CommandSpec* const> path) {
  std::string usage(program);
  // `path[0]` is the root, already named by `program`, so the loop starts at 1. `path` must not be
  // empty, since `path.back()` is read below.
  for (std::size_t i = 1; i < path.size(); ++i) usage += fmt::format(" {}", path[i]->name);
  usage += " [OPTIONS]";
  const CommandSpec& command = *path.back();
  if (!command.subcommands.empty()) return usage + " <COMMAND>";
  for (const ArgSpec& arg : command.args) {
    if (arg.is_positional()) usage += fmt::format(" {}", positional_form(arg));
  }
  return usage;
}

std::string help_page(std::string_view program, std::span<const CommandSpec* const> path,
                      std::span<const ArgSpec> globals) {
  const CommandSpec& command = *path.back();
  std::string page = fmt::format("{}\n\nUsage: {}\n", command.about, usage_line(program, path));

  Rows commands;
  for (const CommandSpec& sub : command.subcommands) commands.emplace_back(sub.name, sub.about);
  // `help` isn't in the tree; the matcher handles the word itself, so its row is added by hand,
  // and only where there are other subcommands.
  if (!commands.empty()) commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  page += section("Commands", commands);

  Rows arguments;
  Rows options;
  // Global arguments are skipped here because they come in through `globals`; on the root page the
  // same list would otherwise appear twice.
  for (const ArgSpec& arg : command.args) {
    if (arg.is_positional()) {
      arguments.emplace_back(positional_form(arg), help_cell(arg));
    } else if (!arg.global) {
      options.emplace_back(option_cell(arg), help_cell(arg));
    }
  }
  for (const ArgSpec& arg : globals) options.emplace_back(option_cell(arg), help_cell(arg));
  options.emplace_back("-h, --help", "Print help");
  // The matcher accepts a version request only before a subcommand, so the row belongs to the root
  // page alone.
  if (path.size() == 1) options.emplace_back("-V, --version", "Print version");
  page += section("Arguments", arguments);
  page += section("Options", options);
  return page;
}

}  // namespace karvo::cli
