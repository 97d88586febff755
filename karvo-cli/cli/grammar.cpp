// Implementation details: the tables below are the program's command-line
// contract; order within each list is the order help shows.

#include "karvo-cli/cli/grammar.h"

#include <array>

namespace karvo::cli {
namespace {

// Builds the tree of commands and options that the command line is matched against. build_tree
// makes the root with the global options and attaches one CommandSpec per command, most of them
// assembled by their own function from small ArgSpec helpers. The id given to an argument is what
// decode.cpp looks up, and conflict lists name ids as well, not option spellings. The order of the
// choice tables matters too: decoding works with a value's position, so quiet, info and debug are
// 0, 1 and 2.
constexpr std::array kVerbosityValues = {
    ChoiceValue{"quiet", "Errors and the final summary only"},
    ChoiceValue{"info", "One line per Binding, plus warnings (the default)"},
    ChoiceValue{"debug", "Every step: rendering, each statement, formatting, delivery, plugin logs"},
};
// decode turns position 1 into the JSON format and everything else into text, so `json` has to
// stay second.
constexpr std::array kLogFormatValues = {
    ChoiceValue{"text", ""},
    ChoiceValue{"json", "One JSON object per line, for CI and tooling"},
};
// The positions index kColors in decode, where auto is also the fallback used when the option
// isn't given; reorder both lists together.
constexpr std::array kColorValues = {ChoiceValue{"auto", ""}, ChoiceValue{"always", ""},
                                     ChoiceValue{"never", ""}};
constexpr std::array kLsOutputValues = {ChoiceValue{"text", ""}, ChoiceValue{"json", ""}};

constexpr std::string_view kSelectHelp =
    "Select the same way: report names, `tag:<tag>`, folder names or dotted folder paths; several "
    "words match any of them (`-s a b`, `-s a,b`, `-s a -s b` or \"a;b\")";
constexpr std::string_view kLsSelectHelp =
    "Select what to list the same way `karvo run` does: report names, `tag:<tag>`, folder names or "
    "dotted folder paths (`-s a b`, `-s a,b`, `-s a -s b` or \"a;b\")";
constexpr std::string_view kProjectDirHelp = "Project directory (default: the current directory)";

ArgSpec flag(std::string_view id, std::string_view long_name, std::string_view help) {
  return ArgSpec{.id = id, .long_name = long_name, .kind = ValueKind::Flag, .help = help};
}

ArgSpec text(std::string_view id, std::string_view long_name, std::string_view value_name,
             std::string_view help) {
  return ArgSpec{.id = id, .long_name = long_name, .value_name = value_name, .kind = ValueKind::Text, .help = help};
}

// default_value may be left out. project_dir passes `.`, while profiles_dir goes without, so that
// its absence stays visible and the command can work through the environment variable and the
// other places its help lists.
ArgSpec path(std::string_view id, std::string_view long_name, std::string_view value_name,
             std::string_view help, std::string_view default_value = {}) {
  return ArgSpec{.id = id, .long_name = long_name, .value_name = value_name, .kind = ValueKind::Path,
                 .help = help, .default_value = default_value};
}

// Takes the argument by value and returns it, so a conflict can be added around a helper call in
// one expression. It replaces the list that was there rather than extending it, so name every
// conflicting id in a single call.
ArgSpec with_conflicts(ArgSpec arg, std::vector<std::string_view> conflicts) {
  arg.conflicts = std::move(conflicts);
  return arg;
}

// Has no long_name or short_name, which makes it a positional. The conflicts are a parameter
// because the commands differ: `validate` and `compile` exclude only `select`, while `run` and
// `ls` exclude `schedule` too.
ArgSpec selector_positional(std::string_view help, std::vector<std::string_view> conflicts) {
  ArgSpec arg{.id = "selector", .value_name = "SELECTOR", .kind = ValueKind::Text, .help = help, .multiple = true};
  return with_conflicts(std::move(arg), std::move(conflicts));
}

// greedy goes with multiple here so that one `-s` can take several words, as in `-s a b`; multiple
// is what also permits `-s a -s b`. The positional selector has its own id, so the two lists
// arrive separately and joined_selector picks one.
ArgSpec select_option(std::string_view help, std::vector<std::string_view> conflicts) {
  ArgSpec arg{.id = "select", .short_name = 's', .long_name = "select", .value_name = "SELECTOR",
              .kind = ValueKind::Text, .help = help, .multiple = true, .greedy = true};
  return with_conflicts(std::move(arg), std::move(conflicts));
}

// Appends to the caller's list, so where a command calls this decides where the block shows up
// among its options. The ids are those Reader::project reads; an option added here also needs a
// field in ProjectArgs and a line there, or its value is accepted and then dropped.
void add_project_args(std::vector<ArgSpec>& args) {
  args.push_back(path("project_dir", "project-dir", "PROJECT_DIR", kProjectDirHelp, "."));
  args.push_back(path("profiles_dir", "profiles-dir", "PROFILES_DIR",
                      "Directory holding profiles.yml (default: $KARVO_PROFILES_DIR, then the project "
                      "directory if it has a profiles.yml, then ~/.karvo)"));
  args.push_back(flag("no_auto_install", "no-auto-install", "Fail instead of installing declared plugins that are missing"));
  args.push_back(text("target", "target", "TARGET",
                      "Use this target (environment) of every profile instead of each profile's default `target`"));
  args.push_back(text("target_path", "target-path", "PATH",
                      "Where KARVO writes its generated files (default: $KARVO_TARGET_PATH, then `target_path` "
                      "in karvo_project.yml, then target/). A local or mounted path, absolute or relative to "
                      "the project root. Unrelated to `--target`"));
  args.push_back(ArgSpec{.id = "vars", .long_name = "var", .value_name = "NAME=VALUE", .kind = ValueKind::Var,
                         .help = "Set a variable for `var()`, overriding every other level: `--var name=value`",
                         .multiple = true});
  args.push_back(text("timezone", "timezone", "TIMEZONE",
                      "The run's timezone (IANA name, e.g. Australia/Sydney), above every `timezone:` setting "
                      "(default: $KARVO_TIMEZONE)"));
}

std::vector<ArgSpec> global_args() {
  std::vector<ArgSpec> args;
  ArgSpec verbose = flag("verbose", "verbose", "Show every step (same as `--log-level debug`)");
  verbose.short_name = 'v';
  ArgSpec quiet = flag("quiet", "quiet", "Only show errors and the final summary");
  quiet.short_name = 'q';
  // The pair is declared on this side only. `--log-level` has no conflict with either flag;
  // effective_level lets it win over both.
  quiet.conflicts = {"verbose"};
  args.push_back(std::move(verbose));
  args.push_back(std::move(quiet));
  // No default_value is given although the help calls info the default: effective_level puts a
  // present log level first, so a filled-in one would override `--verbose` and `--quiet`.
  args.push_back(ArgSpec{.id = "log_level", .long_name = "log-level", .value_name = "LOG_LEVEL",
                         .kind = ValueKind::Choice, .help = "How much to show", .choices = kVerbosityValues});
  args.push_back(ArgSpec{.id = "log_format", .long_name = "log-format", .value_name = "LOG_FORMAT",
                         .kind = ValueKind::Choice,
                         .help = "`text` for people, `json` (one object per line) for CI and tooling",
                         .default_value = "text", .choices = kLogFormatValues});
  args.push_back(ArgSpec{.id = "color", .long_name = "color", .value_name = "COLOR", .kind = ValueKind::Choice,
                         .help = "Colour output: auto (default; off when NO_COLOR is set or output isn't a "
                                 "terminal), always or never",
                         .default_value = "auto", .choices = kColorValues});
  // Marked in one sweep after all are added, so an option appended below this loop would miss the
  // flag. decode reads them from the first level alone.
  for (ArgSpec& arg : args) arg.global = true;
  return args;
}

CommandSpec validate_command() {
  CommandSpec command{"validate", "Check the project (config, references, templates, schedules) and compile its SQL", {}, {}};
  command.args.push_back(selector_positional(
      "Which reports to compile and check (same selectors as `karvo run`; default: all). With a selector, "
      "validate also shows where each selected Binding's output would go. Reports whose templates query the "
      "database (`run_query()`, `columns()`) connect, and may sign in, to compile",
      {"select"}));
  command.args.push_back(select_option(kSelectHelp, {"selector"}));
  add_project_args(command.args);
  command.args.push_back(flag("json", "json", "Emit machine-readable JSON instead of text"));
  command.args.push_back(flag("live", "live",
                              "After the offline checks, connect to each Binding's source and check every rendered "
                              "statement without executing it (EXPLAIN or the dialect's equivalent)"));
  command.args.push_back(text("set", "set", "SET", "Compile (and with --live, check) one Set instead of every Set"));
  return command;
}

// The conflicts are written from both sides and form one rule: a schedule stands alone, while
// `set` goes with a selection. `karvo run a --set x` is allowed, `karvo run a --schedule x` isn't.
// Change both ends of a pair together; profile, output name and output path carry no conflicts.
CommandSpec run_command() {
  CommandSpec command{"run", "Run reports: render, execute, format into the target folder, and deliver", {}, {}};
  command.args.push_back(selector_positional(
      "What to run: report names, `tag:<tag>`, folder names or dotted folder paths (`karvo run a b` runs both). "
      "Runs every report when omitted",
      {"select", "schedule"}));
  command.args.push_back(select_option(kSelectHelp, {"selector", "schedule"}));
  add_project_args(command.args);
  command.args.push_back(with_conflicts(
      text("set", "set", "SET", "Run one Set (declared or ad hoc), or `all` of a report's Sets"), {"schedule"}));
  command.args.push_back(with_conflicts(
      text("schedule", "schedule", "NAME",
           "Run the Bindings a schedules.yml entry targets, with its vars. Pass the scheduled (logical) date "
           "through KARVO_RUN_DATE so reruns render the same"),
      {"selector", "select", "set"}));
  command.args.push_back(text("profile", "profile", "PROFILE",
                              "Use this source profile instead of the resolved one (e.g. for an ad hoc Set)"));
  command.args.push_back(text("output_name", "output-name", "OUTPUT_NAME", "Override the output file name for this run"));
  command.args.push_back(text("output_path", "output-path", "OUTPUT_PATH", "Override the full output (delivery) path for this run"));
  command.args.push_back(flag("dry_run", "dry-run", "Render SQL into target/compiled/ and stop; no report query is executed"));
  // optional_value lets `--preview` stand without a number, in which case default_value supplies
  // 100 rows. When `--preview` is left out it has to reach decode as not matched, since row_count
  // then returns none and RunArgs.preview stays empty. The default is text and is parsed like a
  // typed number.
  command.args.push_back(ArgSpec{.id = "preview", .long_name = "preview", .value_name = "ROWS", .kind = ValueKind::RowCount,
                                 .help = "Execute with a row limit (default 100); output stays in target/ and is never delivered",
                                 .default_value = "100", .optional_value = true});
  command.args.push_back(flag("accept_schema_change", "accept-schema-change",
                              "Deliver even if the output schema changed since the last successful run, and accept the "
                              "new schema. Snapshots live in the target path, so a fresh CI runner has no history unless "
                              "`--target-path` (or KARVO_TARGET_PATH) points at a folder that persists"));
  return command;
}

CommandSpec compile_command() {
  CommandSpec command{"compile", "Render reports' SQL into <target path>/compiled/ without running it, and list the files", {}, {}};
  command.args.push_back(selector_positional(
      "What to compile: report names, `tag:<tag>`, folder names or dotted folder paths. Compiles every report "
      "when omitted",
      {"select"}));
  command.args.push_back(select_option(kSelectHelp, {"selector"}));
  add_project_args(command.args);
  // `set` needs no conflict wrapper here, unlike in `run`, because this command has no `schedule`
  // to exclude.
  command.args.push_back(text("set", "set", "SET", "Compile one Set (declared or ad hoc), or `all` of a report's Sets"));
  return command;
}

// Lists two options by hand instead of calling add_project_args, since CleanArgs has room for the
// project directory and the target path only. The latter has no default_value, so an absent one
// can be told from a typed path.
CommandSpec clean_command() {
  CommandSpec command{"clean", "Remove the target folder (compiled SQL, run outputs, schema snapshots, the manifest)", {}, {}};
  command.args.push_back(path("project_dir", "project-dir", "PROJECT_DIR", kProjectDirHelp, "."));
  command.args.push_back(text("target_path", "target-path", "PATH",
                              "The folder to clean (default: $KARVO_TARGET_PATH, then `target_path` in "
                              "karvo_project.yml, then target/). Only a folder KARVO created is deleted"));
  return command;
}

// Also skips add_project_args: LsArgs has no fields for targets, variables or the timezone, so
// `--var` isn't an option of `ls`. The arguments it does share repeat the same ids, and the
// conflicts match those of `run`: a schedule excludes both selector forms and `set`.
CommandSpec ls_command() {
  CommandSpec command{"ls", "List the reports and Bindings a selection or schedule covers, without running anything", {}, {}};
  command.args.push_back(selector_positional(
      "What to list: report names, `tag:<tag>`, folder names or dotted folder paths. Lists every report when omitted",
      {"select", "schedule"}));
  command.args.push_back(select_option(kLsSelectHelp, {"selector", "schedule"}));
  command.args.push_back(path("project_dir", "project-dir", "PROJECT_DIR", kProjectDirHelp, "."));
  command.args.push_back(with_conflicts(
      text("set", "set", "SET",
           "Only this Set's Bindings (`all`: every Set). Without it, every declared Binding of each selected report "
           "is listed, not only the default Set a plain `karvo run` would pick"),
      {"schedule"}));
  command.args.push_back(with_conflicts(text("schedule", "schedule", "NAME", "The Bindings a schedules.yml entry runs"),
                                        {"selector", "select", "set"}));
  command.args.push_back(path("profiles_dir", "profiles-dir", "PROFILES_DIR",
                              "Directory holding profiles.yml (not needed; accepted as on the other project commands)"));
  command.args.push_back(text("target_path", "target-path", "PATH",
                              "The target path, accepted as on the other project commands; `ls` writes nothing to it"));
  command.args.push_back(ArgSpec{.id = "output", .long_name = "output", .value_name = "OUTPUT", .kind = ValueKind::Choice,
                                 .help = "`text` for people, `json` for tools (the manifest's shape, holding only what matched)",
                                 .default_value = "text", .choices = kLsOutputValues});
  return command;
}

// Builds a new list on each call, so install, update and remove each own theirs. The plugin text,
// version requirement included, is passed on unsplit; decoding copies it into PluginArgs as typed.
std::vector<ArgSpec> plugin_args() {
  std::vector<ArgSpec> args;
  args.push_back(ArgSpec{.id = "plugin", .value_name = "PLUGIN", .kind = ValueKind::Text,
                         .help = "`duckdb`, `source/duckdb`, `xlsx@^1`, ...", .required = true});
  args.push_back(path("project_dir", "project-dir", "PROJECT_DIR",
                      "Project whose karvo.lock to update (default: the current directory, if it's a project)", "."));
  return args;
}

CommandSpec plugin_command() {
  CommandSpec command{"plugin", "Manage plugins (sources, formats, destinations)", {}, {}};
  // `list` takes no arguments, matching the empty PluginList; the three others share one argument
  // list and are told apart by name in decode_plugin.
  command.subcommands.push_back({"list", "List installed plugins, with each one's version and protocol version", {}, {}});
  command.subcommands.push_back(
      {"install", "Install a plugin from the registry: `name`, `kind/name`, optionally `@<version req>`", plugin_args(), {}});
  command.subcommands.push_back(
      {"update", "Install the newest version allowed by the constraint (ignoring karvo.lock's pin) and re-pin it",
       plugin_args(), {}});
  command.subcommands.push_back(
      {"remove", "Remove installed versions of a plugin (`name@version` removes just one)", plugin_args(), {}});
  return command;
}

CommandSpec system_command() {
  CommandSpec update{"update", "Update KARVO to the newest release (or VERSION), the way it was installed", {}, {}};
  update.args.push_back(ArgSpec{.id = "version", .value_name = "VERSION", .kind = ValueKind::Text,
                                .help = "The release to install, e.g. `0.0.1-alpha-12` or `v0.0.1-alpha-12` (to pin or roll back)"});
  update.args.push_back(flag("check", "check", "Only report whether an update exists; change nothing"));
  CommandSpec command{"system", "Commands about KARVO itself rather than a project", {}, {}};
  command.subcommands.push_back(std::move(update));
  return command;
}

}  // namespace

// The spans point into constants of this file that live as long as the program, so callers may
// keep them without copying.
std::span<const ChoiceValue> verbosity_values() { return kVerbosityValues; }
std::span<const ChoiceValue> log_format_values() { return kLogFormatValues; }
std::span<const ChoiceValue> color_values() { return kColorValues; }
std::span<const ChoiceValue> ls_output_values() { return kLsOutputValues; }

// Returns a fresh tree by value with each call. The names added here are the ones decode_command
// compares with; a command without a branch there would fall through to the `system` case. Each
// CommandSpec is filled by position: name, help, arguments, subcommands.
CommandSpec build_tree() {
  CommandSpec root{"karvo", "KARVO, the Quillet: SQL in, formatted files out", global_args(), {}};
  root.subcommands.push_back(validate_command());
  root.subcommands.push_back(run_command());
  root.subcommands.push_back(compile_command());
  root.subcommands.push_back(clean_command());
  root.subcommands.push_back(ls_command());
  root.subcommands.push_back({"init", "Set up a connection (installing its plugin) and optionally a starter project, interactively",
                              {path("profiles_dir", "profiles-dir", "PROFILES_DIR",
                                    "Directory holding profiles.yml (default: $KARVO_PROFILES_DIR, then ~/.karvo)")},
                              {}});
  CommandSpec new_command{"new", "Create a starter project in a new directory", {}, {}};
  new_command.args.push_back(ArgSpec{.id = "dir", .value_name = "DIR", .kind = ValueKind::Path,
                                     .help = "Directory to create (must be missing or empty)", .required = true});
  ArgSpec profile = text("profile", "profile", "PROFILE", "The source profile the project uses by default");
  // The same defaults are written in NewArgs and in decode_command's fallbacks, so change
  // `warehouse` and `duckdb` in all three places. They are set after the call because text() has
  // no parameter for a default.
  profile.default_value = "warehouse";
  ArgSpec source = text("source", "source", "SOURCE", "The source plugin the project declares");
  source.default_value = "duckdb";
  new_command.args.push_back(std::move(profile));
  new_command.args.push_back(std::move(source));
  root.subcommands.push_back(std::move(new_command));
  root.subcommands.push_back({"deps", "Install the project's declared plugins (pinned by karvo.lock) without running anything",
                              {path("project_dir", "project-dir", "PROJECT_DIR", "", "."),
                               path("profiles_dir", "profiles-dir", "PROFILES_DIR", "")},
                              {}});
  root.subcommands.push_back(plugin_command());
  root.subcommands.push_back(system_command());
  return root;
}

}  // namespace karvo::cli
