// Implementation details: the matcher has already refused every bad value,
// so decoding only reads; a value that still fails to read here would mean
// the tree and this file disagree.

#include <cassert>
#include <filesystem>
#include <optional>
#include <charconv>
#include <string_view>

#include "karvo-cli/cli/matches.h"

namespace karvo::cli {
namespace {

// Turns the matcher's levels into the typed Cli record. decode reads the global options from the
// first level and hands the whole list to decode_command, which picks a record by the command name
// in the second level and, for `plugin` and `system`, goes on to the third. Reader does the
// lookups by argument id, so the id strings here must equal those in grammar.cpp. It keeps only a
// reference to its Level, which must outlive it.
class Reader {
 public:
  explicit Reader(const Level& level) : level_(level) {}

  bool flag(std::string_view id) const { return level_.find(id) != nullptr; }

  std::optional<std::string> text(std::string_view id) const {
    const MatchedArg* arg = level_.find(id);
    if (arg == nullptr) return std::nullopt;
    // An argument that was found must carry at least one value, since front() on an empty list is
    // undefined; with several values only the first is returned.
    return arg->values.front();
  }

  std::vector<std::string> list(std::string_view id) const {
    const MatchedArg* arg = level_.find(id);
    return arg == nullptr ? std::vector<std::string>() : arg->values;
  }

  std::optional<std::filesystem::path> path(std::string_view id) const {
    auto value = text(id);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
  }

  std::filesystem::path path_or_dot(std::string_view id) const { return path(id).value_or("."); }

  /// The index of the chosen value in the argument's value list.
  std::optional<std::size_t> choice(std::string_view id) const {
    const MatchedArg* arg = level_.find(id);
    if (arg == nullptr) return std::nullopt;
    // The position, not the name, is returned, so callers depend on the order of the value tables:
    // `debug` is third among the verbosity values and gives 2.
    for (std::size_t i = 0; i < arg->spec->choices.size(); ++i) {
      if (arg->spec->choices[i].name == arg->values.front()) return i;
    }
    assert(false && "a choice value the matcher accepted is in the value list");
    return std::nullopt;
  }

  std::optional<std::uint64_t> row_count(std::string_view id) const {
    auto value = text(id);
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    // std::from_chars takes no leading plus, so `+50` is cut to `50` first; without this the parse
    // would stop at once and count would stay 0.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t count = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), count);
    return count;
  }

  ProjectArgs project() const {
    ProjectArgs args;
    args.project_dir = path_or_dot("project_dir");
    args.profiles_dir = path("profiles_dir");
    args.no_auto_install = flag("no_auto_install");
    args.target = text("target");
    args.target_path = text("target_path");
    // `vars` is the argument's id; the option is spelled `--var`. Pairs are kept in order,
    // duplicates included.
    for (const std::string& value : list("vars")) {
      auto pair = parse_var(value);
      assert(pair && "--var values are checked by the matcher");
      if (pair) args.vars.push_back(std::move(*pair));
    }
    args.timezone = text("timezone");
    return args;
  }

 private:
  const Level& level_;
};

PluginArgs plugin_args(const Reader& reader) {
  return PluginArgs{reader.text("plugin").value_or(""), reader.path_or_dot("project_dir")};
}

PluginCommand decode_plugin(const Level& level) {
  const Reader reader(level);
  const std::string_view name = level.command->name;
  if (name == "install") return PluginInstall{plugin_args(reader)};
  if (name == "update") return PluginUpdate{plugin_args(reader)};
  if (name == "remove") return PluginRemove{plugin_args(reader)};
  // Any other name lands here, so a new plugin subcommand needs its own branch above or it would
  // be decoded as `list`.
  return PluginList{};
}

Command decode_command(const Matches& matches) {
  assert(matches.size() >= 2 && "the matcher requires a command");
  const Level& level = matches[1];
  const Reader reader(level);
  const std::string_view name = level.command->name;
  if (name == "validate") {
    return ValidateArgs{reader.list("selector"), reader.list("select"), reader.project(),
                        reader.flag("json"),     reader.flag("live"),   reader.text("set")};
  }
  if (name == "run") {
    // Fields are filled by position and five neighbours are all optional strings, so swapping two
    // of them would still compile; keep the order of RunArgs.
    return RunArgs{reader.list("selector"),   reader.list("select"),      reader.project(),
                   reader.text("set"),        reader.text("schedule"),    reader.text("profile"),
                   reader.text("output_name"), reader.text("output_path"), reader.flag("dry_run"),
                   reader.row_count("preview"), reader.flag("accept_schema_change")};
  }
  if (name == "compile") {
    return CompileArgs{reader.list("selector"), reader.list("select"), reader.project(), reader.text("set")};
  }
  if (name == "clean") return CleanArgs{reader.path_or_dot("project_dir"), reader.text("target_path")};
  if (name == "ls") {
    const bool json = reader.choice("output").value_or(0) == 1;
    return LsArgs{reader.list("selector"), reader.list("select"), reader.path_or_dot("project_dir"),
                  reader.text("set"),      reader.text("schedule"), reader.path("profiles_dir"),
                  reader.text("target_path"), json ? LsOutput::Json : LsOutput::Text};
  }
  if (name == "init") return InitArgs{reader.path("profiles_dir")};
  if (name == "new") {
    return NewArgs{reader.path_or_dot("dir"), reader.text("profile").value_or("warehouse"),
                   reader.text("source").value_or("duckdb")};
  }
  if (name == "deps") return DepsArgs{reader.path_or_dot("project_dir"), reader.path("profiles_dir")};
  if (name == "plugin") return decode_plugin(matches.at(2));
  // Reached by every name not tested above, which leaves `system`; its subcommand name isn't
  // checked because `update` is the only one.
  const Reader update(matches.at(2));
  return SystemCommand{SystemUpdate{update.text("version"), update.flag("check")}};
}

}  // namespace

Cli decode(const Matches& matches) {
  const Reader root(matches.front());
  Cli cli{.command = decode_command(matches)};
  cli.verbose = root.flag("verbose");
  cli.quiet = root.flag("quiet");
  constexpr Verbosity kLevels[] = {Verbosity::Quiet, Verbosity::Info, Verbosity::Debug};
  // kLevels must run parallel to kVerbosityValues. log_level stays empty when the option is
  // absent, which lets effective_level fall back to verbose and quiet.
  if (auto index = root.choice("log_level")) cli.log_level = kLevels[*index];
  if (root.choice("log_format").value_or(0) == 1) cli.log_format = LogFormat::Json;
  constexpr ColorChoice kColors[] = {ColorChoice::Auto, ColorChoice::Always, ColorChoice::Never};
  cli.color = kColors[root.choice("color").value_or(0)];
  return cli;
}

}  // namespace karvo::cli
