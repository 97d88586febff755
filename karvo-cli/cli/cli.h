// The parsed command line of `karvo`: the global options and one Command with
// its argument record. Values are as the user wrote them; defaults named in
// help texts (environment variables, project settings) are applied by the
// commands, never here. Produced only by parse_command_line (parse.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-cli/output/levels.h"

namespace karvo::cli {

using output::ColorChoice;
using output::LogFormat;
using output::Verbosity;

enum class LsOutput : std::uint8_t { Text, Json };

/// A `--var` pair: name, value.
using VarPair = std::pair<std::string, std::string>;

struct ProjectArgs {
  std::filesystem::path project_dir = ".";
  std::optional<std::filesystem::path> profiles_dir;
  bool no_auto_install = false;
  std::optional<std::string> target;
  /// Text, not a path: an empty value is judged where the target path is resolved.
  std::optional<std::string> target_path;
  /// In command-line order; a later pair for the same name wins when they become a map.
  std::vector<VarPair> vars;
  std::optional<std::string> timezone;
};

struct ValidateArgs {
  std::vector<std::string> selector;
  std::vector<std::string> select;
  ProjectArgs project;
  bool json = false;
  bool live = false;
  std::optional<std::string> set;
};

struct RunArgs {
  std::vector<std::string> selector;
  std::vector<std::string> select;
  ProjectArgs project;
  std::optional<std::string> set;
  std::optional<std::string> schedule;
  std::optional<std::string> profile;
  std::optional<std::string> output_name;
  std::optional<std::string> output_path;
  bool dry_run = false;
  std::optional<std::uint64_t> preview;
  bool accept_schema_change = false;
};

struct CompileArgs {
  std::vector<std::string> selector;
  std::vector<std::string> select;
  ProjectArgs project;
  std::optional<std::string> set;
};

struct CleanArgs {
  std::filesystem::path project_dir = ".";
  std::optional<std::string> target_path;
};

struct LsArgs {
  std::vector<std::string> selector;
  std::vector<std::string> select;
  std::filesystem::path project_dir = ".";
  std::optional<std::string> set;
  std::optional<std::string> schedule;
  std::optional<std::filesystem::path> profiles_dir;
  std::optional<std::string> target_path;
  LsOutput output = LsOutput::Text;
};

struct InitArgs {
  std::optional<std::filesystem::path> profiles_dir;
};

struct NewArgs {
  std::filesystem::path dir;
  std::string profile = "warehouse";
  std::string source = "duckdb";
};

struct DepsArgs {
  std::filesystem::path project_dir = ".";
  std::optional<std::filesystem::path> profiles_dir;
};

struct PluginArgs {
  std::string plugin;
  std::filesystem::path project_dir = ".";
};

struct PluginList {};
struct PluginInstall {
  PluginArgs args;
};
struct PluginUpdate {
  PluginArgs args;
};
struct PluginRemove {
  PluginArgs args;
};
using PluginCommand = std::variant<PluginList, PluginInstall, PluginUpdate, PluginRemove>;

struct SystemUpdate {
  std::optional<std::string> version;
  bool check = false;
};
using SystemCommand = std::variant<SystemUpdate>;

using Command = std::variant<ValidateArgs, RunArgs, CompileArgs, CleanArgs, LsArgs, InitArgs,
                             NewArgs, DepsArgs, PluginCommand, SystemCommand>;

struct Cli {
  bool verbose = false;
  bool quiet = false;
  std::optional<Verbosity> log_level;
  LogFormat log_format = LogFormat::Text;
  ColorChoice color = ColorChoice::Auto;
  Command command;

  /// `--log-level`, else debug with `--verbose`, else quiet with `--quiet`, else info.
  Verbosity effective_level() const;
};

/// The `--var` value parser: the name before the first "=" (trimmed, not
/// empty), the value after it exactly as written.
karvo::Result<VarPair> parse_var(std::string_view text);

/// The selector words of `--select` when there are any, else the positional
/// ones, joined with one blank; none without words.
std::optional<std::string> joined_selector(const std::vector<std::string>& selector,
                                           const std::vector<std::string>& select);

}  // namespace karvo::cli
