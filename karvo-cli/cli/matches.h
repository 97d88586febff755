// What the matcher found on a command line, per command level, before it
// becomes the typed Cli; shared by the matcher, the decoder and the help
// pages, private to karvo-cli/cli. Values are kept exactly as written.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-cli/cli/cli.h"
#include "karvo-cli/cli/grammar.h"

namespace karvo::cli {

struct MatchedArg {
  const ArgSpec* spec;
  /// Every value of every occurrence, in order; a flag has none.
  std::vector<std::string> values;
  /// Index of the word of its first occurrence, for conflict messages.
  std::size_t first_word;
};

struct Level {
  const CommandSpec* command;
  /// In order of first appearance. The root level also holds the global options.
  std::vector<MatchedArg> args;

  const MatchedArg* find(std::string_view id) const;
};

/// The levels from the root down to the chosen command.
using Matches = std::vector<Level>;

/// How an argument is named in errors: "--set <SET>", "--json", "[SELECTOR]...", "<DIR>".
std::string display_arg(const ArgSpec& arg);

/// "karvo run [OPTIONS] [SELECTOR]..." for the command at the end of `path`.
std::string usage_line(std::string_view program, std::span<const CommandSpec* const> path);

/// The help page of the command at the end of `path`; `globals` are the root's options.
std::string help_page(std::string_view program, std::span<const CommandSpec* const> path,
                      std::span<const ArgSpec> globals);

/// The typed command line; the matcher has checked every value already.
Cli decode(const Matches& matches);

}  // namespace karvo::cli
