/*
 * Checks command-line reading from the outside: whole word lists go through `parse_command_line`
 * against the real command tree, and the results are compared as typed fields or as exact exit
 * texts. A small wrapper puts the program path in front, and a typed accessor pulls one command's
 * arguments out of the result. Many cases sit in tables whose loops trace the input, so a failure
 * names its command line. Expected texts spell out names, defaults and help wording, so a change
 * to the declared tree can show up here. `parse_var` is also tested directly, at the end.
 */
#include "karvo-cli/cli/parse.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <vector>

namespace karvo::cli {
namespace {

// The full path in front also exercises the shortening to `karvo`, the name that the expected
// usage lines start with. Some first word is needed in any case, because reading starts at the
// second one.
karvo::Result<Cli, ParserExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/karvo");
  return parse_command_line(words);
}

// Builds the text of an error without a tip. `UsageErrorLayout` compares the same layout with a
// literal, so a mistake shared by this helper and the parser would still show.
std::string usage_error(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

// The command's arguments by value, so the parse result may be a temporary.
template <typename T>
T command_of(const karvo::Result<Cli, ParserExit>& parsed) {
  // ASSERT macros return without a value and can't be used in a function that returns one, so a
  // failure is recorded and an empty `T` handed back. `T` must therefore be default-constructible,
  // and the caller's later expectations may fail too.
  if (!parsed) {
    ADD_FAILURE() << "refused: " << parsed.error().err;
    return T{};
  }
  const T* found = std::get_if<T>(&parsed->command);
  if (found == nullptr) {
    ADD_FAILURE() << "another command";
    return T{};
  }
  return *found;
}

constexpr std::string_view kRootUsage = "karvo [OPTIONS] <COMMAND>";
constexpr std::string_view kRunUsage = "karvo run [OPTIONS] [SELECTOR]...";

TEST(ParseCommandLine, UsageErrorLayout) {
  auto parsed = parse({"frobnicate"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().status, 2);
  EXPECT_EQ(parsed.error().out, "");
  EXPECT_EQ(parsed.error().err,
            "error: unrecognized subcommand 'frobnicate'\n\nUsage: karvo [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
}

TEST(ParseCommandLine, RefusesBadCommandLinesWithStatusTwo) {
  // Each row gives the words after the program, the message between `error: ` and the blank line,
  // and the usage line. The usage shows how far the reading got: `--color` without a value before
  // any subcommand keeps the root line, while a bad option after `run` gets the line of `run`.
  const struct {
    std::vector<std::string> words;
    std::string message;
    std::string_view usage;
  } cases[] = {
      {{"-v"},
       "'karvo' requires a subcommand but one was not provided\n"
       "  [subcommands: validate, run, compile, clean, ls, init, new, deps, plugin, system, help]",
       kRootUsage},
      {{"plugin", "-v"},
       "'karvo plugin' requires a subcommand but one was not provided\n"
       "  [subcommands: list, install, update, remove, help]",
       "karvo plugin [OPTIONS] <COMMAND>"},
      {{"-q", "run", "-v"}, "the argument '--quiet' cannot be used with '--verbose'", kRunUsage},
      {{"-v", "run", "-q"}, "the argument '--verbose' cannot be used with '--quiet'", kRunUsage},
      {{"-v", "run", "-v"}, "the argument '--verbose' cannot be used multiple times", kRunUsage},
      {{"--log-level", "Debug", "run"},
       "invalid value 'Debug' for '--log-level <LOG_LEVEL>'\n  [possible values: quiet, info, debug]", kRootUsage},
      {{"--color"}, "a value is required for '--color <COLOR>' but none was supplied\n"
                    "  [possible values: auto, always, never]", kRootUsage},
      {{"run", "--var", "=1"}, "invalid value '=1' for '--var <NAME=VALUE>': expected NAME=VALUE, got `=1`", kRunUsage},
      {{"run", "--var", "  =1"}, "invalid value '  =1' for '--var <NAME=VALUE>': expected NAME=VALUE, got `  =1`",
       kRunUsage},
      {{"run", "--var=abc"}, "invalid value 'abc' for '--var <NAME=VALUE>': expected NAME=VALUE, got `abc`", kRunUsage},
      {{"run", "--preview", "a"}, "invalid value 'a' for '--preview [<ROWS>]': invalid digit found in string", kRunUsage},
      {{"run", "--preview="}, "invalid value '' for '--preview [<ROWS>]': cannot parse integer from empty string",
       kRunUsage},
      {{"run", "--preview", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--preview [<ROWS>]': number too large to fit in target type",
       kRunUsage},
      {{"run", "a", "-s", "b"}, "the argument '[SELECTOR]...' cannot be used with '--select <SELECTOR>...'", kRunUsage},
      {{"run", "--schedule", "a", "--set", "b"}, "the argument '--schedule <NAME>' cannot be used with '--set <SET>'",
       kRunUsage},
      {{"run", "a", "--schedule", "b"}, "the argument '[SELECTOR]...' cannot be used with '--schedule <NAME>'",
       kRunUsage},
      {{"ls", "--schedule", "a", "-s", "b"},
       "the argument '--schedule <NAME>' cannot be used with '--select <SELECTOR>...'", "karvo ls [OPTIONS] [SELECTOR]..."},
      {{"run", "--set", "a", "--set", "b"}, "the argument '--set <SET>' cannot be used multiple times", kRunUsage},
      {{"run", "--dry-run", "--dry-run"}, "the argument '--dry-run' cannot be used multiple times", kRunUsage},
      {{"run", "--set"}, "a value is required for '--set <SET>' but none was supplied", kRunUsage},
      {{"run", "--set", "--dry-run"}, "a value is required for '--set <SET>' but none was supplied", kRunUsage},
      {{"validate", "--project-dir", ""},
       "a value is required for '--project-dir <PROJECT_DIR>' but none was supplied",
       "karvo validate [OPTIONS] [SELECTOR]..."},
      {{"validate", "--json=yes"}, "unexpected value 'yes' for '--json' found; no more were expected",
       "karvo validate [OPTIONS] [SELECTOR]..."},
      {{"run", "--set", "\xff"}, "invalid UTF-8 was detected", kRunUsage},
      {{"run", "--version"}, "unexpected argument '--version' found", kRunUsage},
      {{"-x", "run"}, "unexpected argument '-x' found", kRootUsage},
      {{"ls", "--no-auto-install"}, "unexpected argument '--no-auto-install' found", "karvo ls [OPTIONS] [SELECTOR]..."},
      {{"ls", "--output", "yaml"}, "invalid value 'yaml' for '--output <OUTPUT>'\n  [possible values: text, json]",
       "karvo ls [OPTIONS] [SELECTOR]..."},
      {{"new"}, "the following required arguments were not provided:\n  <DIR>", "karvo new [OPTIONS] <DIR>"},
      {{"new", "a", "b"}, "unexpected argument 'b' found", "karvo new [OPTIONS] <DIR>"},
      {{"plugin", "install"}, "the following required arguments were not provided:\n  <PLUGIN>",
       "karvo plugin install [OPTIONS] <PLUGIN>"},
      {{"plugin", "fetch"}, "unrecognized subcommand 'fetch'", "karvo plugin [OPTIONS] <COMMAND>"},
      {{"system", "update", "1", "2"}, "unexpected argument '2' found", "karvo system update [OPTIONS] [VERSION]"},
      {{"clean", "--select", "a"}, "unexpected argument '--select' found", "karvo clean [OPTIONS]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
    auto parsed = parse(c.words);
    // Asserted, not expected, because the next lines read `error()`, which needs a refused parse;
    // the first accepted row therefore ends the whole table.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().out, "");
    EXPECT_EQ(parsed.error().err, usage_error(c.message, c.usage));
  }
}

// `run` and `compile` declare no `--json`, so the lookup fails and the tip is added. `validate`
// declares its own, so the same word is accepted there.
TEST(ParseCommandLine, PointsAnUnknownJsonFlagToTheLogFormat) {
  for (const char* command : {"run", "compile"}) {
    SCOPED_TRACE(command);
    auto parsed = parse({command, "--json"});
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().err,
              fmt::format("error: unexpected argument '--json' found\n\n"
                          "  tip: for one JSON object per line, use '--log-format json'\n\n"
                          "Usage: karvo {} [OPTIONS] [SELECTOR]...\n\nFor more information, try '--help'.\n",
                          command));
  }
  EXPECT_TRUE(parse({"validate", "--json"}));
}

TEST(ParseCommandLine, GlobalOptionsCountWhereverTheyStand) {
  auto before = parse({"-v", "run"});
  auto after = parse({"run", "-v"});
  ASSERT_TRUE(before);
  ASSERT_TRUE(after);
  EXPECT_TRUE(before->verbose);
  EXPECT_TRUE(after->verbose);
  EXPECT_EQ(before->effective_level(), Verbosity::Debug);
  EXPECT_EQ(after->effective_level(), Verbosity::Debug);

  // An explicit `--log-level` wins over `-v`: quiet is the outcome though both are given. The line
  // also mixes attached and separate values on both sides of `run`.
  auto level = parse({"-v", "--log-level", "quiet", "run", "--color=always", "--log-format", "json"});
  ASSERT_TRUE(level);
  EXPECT_EQ(level->effective_level(), Verbosity::Quiet);
  EXPECT_EQ(level->color, ColorChoice::Always);
  EXPECT_EQ(level->log_format, LogFormat::Json);

  auto defaults = parse({"clean"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->effective_level(), Verbosity::Info);
  EXPECT_EQ(defaults->color, ColorChoice::Auto);
  EXPECT_EQ(defaults->log_format, LogFormat::Text);
  EXPECT_EQ(parse({"-q", "clean"})->effective_level(), Verbosity::Quiet);
}

TEST(ParseCommandLine, RunArguments) {
  // The `--var` values cover the splitting rules. `a=b=c` splits at its first equals sign, ` x =1`
  // loses the spaces around the name, `y= v ` keeps those of the value, and `--var=z=` is split
  // once by the option reader and again as a pair, leaving an empty value.
  const RunArgs run = command_of<RunArgs>(parse(
      {"run", "--project-dir", "p", "--var", "a=b=c", "--var", " x =1", "--var", "y= v ", "--var=z=", "--var",
       "a=2", "--target-path", "", "--timezone", "UTC", "--profile", "pp", "--dry-run", "--preview", "25",
       "--accept-schema-change", "--output-name", "o", "--output-path", "op", "--no-auto-install"}));
  EXPECT_EQ(run.project.project_dir, "p");
  // Pairs stay in typed order and a repeated name is not merged: `a` is there with `b=c` and again
  // with `2`.
  const std::vector<VarPair> vars = {{"a", "b=c"}, {"x", "1"}, {"y", " v "}, {"z", ""}, {"a", "2"}};
  EXPECT_EQ(run.project.vars, vars);
  // An empty target path is kept as given, while an empty `--project-dir` is among the refused
  // command lines above.
  EXPECT_EQ(run.project.target_path, "");
  EXPECT_EQ(run.project.timezone, "UTC");
  EXPECT_TRUE(run.project.no_auto_install);
  EXPECT_EQ(run.profile, "pp");
  EXPECT_EQ(run.output_name, "o");
  EXPECT_EQ(run.output_path, "op");
  EXPECT_TRUE(run.dry_run);
  EXPECT_TRUE(run.accept_schema_change);
  EXPECT_EQ(run.preview, 25u);
  EXPECT_FALSE(run.project.profiles_dir);
}

TEST(ParseCommandLine, PreviewTakesAnOptionalRowCount) {
  // No option means no preview, the bare option stands for 100 rows, and an explicit 0 stays apart
  // from both. The selector `a` comes before `--preview` because a plain word after it would be
  // taken as the row count, as the refused `--preview a` shows.
  const struct {
    std::vector<std::string> words;
    std::optional<std::uint64_t> preview;
    std::vector<std::string> selector;
  } cases[] = {
      {{"run"}, std::nullopt, {}},
      {{"run", "--preview"}, 100, {}},
      {{"run", "--preview", "0"}, 0, {}},
      {{"run", "--preview=+7"}, 7, {}},
      {{"run", "a", "--preview"}, 100, {"a"}},
      {{"run", "--preview", "--dry-run"}, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
    const RunArgs run = command_of<RunArgs>(parse(c.words));
    EXPECT_EQ(run.preview, c.preview);
    EXPECT_EQ(run.selector, c.selector);
  }
}

TEST(ParseCommandLine, SelectorWords) {
  // `-s` takes words until the next option word, so `b` joins `a` and does not become a
  // positional; further uses add to the same list. `-qs a` and `-sa` cover letter clusters, and
  // after `--` even `-odd` and `--set` are plain selectors. `b,c` stays one word.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> selector;
    std::vector<std::string> select;
  } cases[] = {
      {{"run", "a", "b"}, {"a", "b"}, {}},
      {{"run", "-s", "a", "b"}, {}, {"a", "b"}},
      {{"run", "-s", "a", "-s", "b,c"}, {}, {"a", "b,c"}},
      {{"run", "--select=a", "--select", "b", "c"}, {}, {"a", "b", "c"}},
      {{"run", "-qs", "a"}, {}, {"a"}},
      {{"run", "-sa"}, {}, {"a"}},
      {{"run", "--", "-odd", "--set"}, {"-odd", "--set"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
    const RunArgs run = command_of<RunArgs>(parse(c.words));
    EXPECT_EQ(run.selector, c.selector);
    EXPECT_EQ(run.select, c.select);
  }
  // The words are joined by single spaces whichever list they come from, with commas left alone.
  // Two empty lists give no selector at all, not an empty text.
  EXPECT_EQ(joined_selector({"a", "b"}, {}), "a b");
  EXPECT_EQ(joined_selector({}, {"x", "y,z"}), "x y,z");
  EXPECT_EQ(joined_selector({}, {}), std::nullopt);
}

TEST(ParseCommandLine, OtherCommands) {
  const NewArgs created = command_of<NewArgs>(parse({"new", "reports"}));
  EXPECT_EQ(created.dir, "reports");
  EXPECT_EQ(created.profile, "warehouse");
  EXPECT_EQ(created.source, "duckdb");

  const LsArgs ls = command_of<LsArgs>(parse({"ls", "--output", "json", "--schedule", "daily", "--target-path", "t"}));
  EXPECT_EQ(ls.output, LsOutput::Json);
  EXPECT_EQ(ls.schedule, "daily");
  EXPECT_EQ(ls.project_dir, ".");

  const ValidateArgs validate = command_of<ValidateArgs>(parse({"validate", "--json", "--live", "--set", "all"}));
  EXPECT_TRUE(validate.json);
  EXPECT_TRUE(validate.live);
  EXPECT_EQ(validate.set, "all");

  const auto plugin = command_of<PluginCommand>(parse({"plugin", "update", "xlsx@^1", "--project-dir", "p"}));
  ASSERT_TRUE(std::holds_alternative<PluginUpdate>(plugin));
  EXPECT_EQ(std::get<PluginUpdate>(plugin).args.plugin, "xlsx@^1");
  EXPECT_EQ(std::get<PluginUpdate>(plugin).args.project_dir, "p");
  EXPECT_TRUE(std::holds_alternative<PluginList>(command_of<PluginCommand>(parse({"plugin", "list"}))));

  const auto system = command_of<SystemCommand>(parse({"system", "update", "--check", "v0.0.1-alpha-12"}));
  EXPECT_EQ(std::get<SystemUpdate>(system).version, "v0.0.1-alpha-12");
  EXPECT_TRUE(std::get<SystemUpdate>(system).check);

  const DepsArgs deps = command_of<DepsArgs>(parse({"deps", "--profiles-dir", "pd"}));
  EXPECT_EQ(deps.profiles_dir, std::filesystem::path("pd"));
  const CleanArgs clean = command_of<CleanArgs>(parse({"clean", "--target-path", "out"}));
  EXPECT_EQ(clean.target_path, "out");
  // Paths are taken as the system gives them; only text values must be UTF-8.
  const CleanArgs raw = command_of<CleanArgs>(parse({"clean", "--project-dir", "caf\xe9"}));
  // A lone 0xE9 byte is not valid UTF-8. Comparing the native form checks that the byte arrives
  // unchanged, whereas an invalid byte in `--set` is refused.
  EXPECT_EQ(raw.project_dir.native(), "caf\xe9");
}

TEST(ParseCommandLine, HelpAndVersion) {
  // No words at all gives the help page as an error: status 2 and standard error, with standard
  // output empty.
  auto bare = parse({});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().status, 2);
  EXPECT_EQ(bare.error().out, "");
  EXPECT_TRUE(bare.error().err.starts_with(
      "KARVO, the Quillet: SQL in, formatted files out\n\nUsage: karvo [OPTIONS] <COMMAND>\n\nCommands:\n"
      "  validate  Check the project"));

  auto help = parse({"--help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_EQ(help.error().out, bare.error().err);

  for (const auto& words : {std::vector<std::string>{"--version"}, std::vector<std::string>{"-V"}}) {
    auto version = parse(words);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().status, 0);
    // This literal must change together with the version text built into the program.
    EXPECT_EQ(version.error().out, "karvo 0.0.1-alpha-12\n");
  }

  auto run_help = parse({"run", "--help"});
  ASSERT_FALSE(run_help);
  EXPECT_EQ(run_help.error().status, 0);
  // All three routes must give the same page: the option, the `help` word, and `-h` after other
  // options, whose values don't affect the page.
  EXPECT_EQ(parse({"help", "run"}).error().out, run_help.error().out);
  EXPECT_EQ(parse({"run", "--set", "x", "-h"}).error().out, run_help.error().out);
  EXPECT_TRUE(run_help.error().out.starts_with(
      "Run reports: render, execute, format into the target folder, and deliver\n\nUsage: karvo run [OPTIONS] "
      "[SELECTOR]...\n\nArguments:\n  [SELECTOR]...  What to run"));
  for (const char* option : {"-s, --select <SELECTOR>...", "--var <NAME=VALUE>", "--preview [<ROWS>]",
                             "-v, --verbose", "--log-level <LOG_LEVEL>", "-h, --help"}) {
    EXPECT_NE(run_help.error().out.find(option), std::string::npos) << option;
  }
  // Version requests are accepted only at the root, so the page of a subcommand must not list
  // them.
  EXPECT_EQ(run_help.error().out.find("--version"), std::string::npos);

  auto plugin = parse({"plugin"});
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error().status, 2);
  EXPECT_TRUE(plugin.error().err.starts_with("Manage plugins (sources, formats, destinations)\n\nUsage: karvo plugin"));
  // What counts is that nothing follows `plugin`; a global option in front doesn't turn the help
  // page into the missing-subcommand error. `plugin -v` does, as the table of refusals shows.
  auto after_global = parse({"-v", "plugin"});
  ASSERT_FALSE(after_global);
  EXPECT_EQ(after_global.error().err, plugin.error().err);
  auto system = parse({"system"});
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().status, 2);
  EXPECT_NE(system.error().err.find("  update  Update KARVO to the newest release"), std::string::npos);
  // `help` after a command starts from that command, so it looks for `install` among the
  // subcommands of `plugin`.
  EXPECT_EQ(parse({"plugin", "help", "install"}).error().out, parse({"plugin", "install", "--help"}).error().out);
}

TEST(ParseVar, SplitsAtTheFirstEquals) {
  // A row without an expected pair must be refused. Trimming the name covers more than ASCII
  // blanks: U+00A0 and U+3000 around `y` go away. A name that is blank after trimming, as in `
  // =1`, counts as missing, while a value may be empty.
  const struct {
    const char* text;
    std::optional<VarPair> expected;
  } cases[] = {
      {"a=b=c", VarPair{"a", "b=c"}}, {" x =1", VarPair{"x", "1"}}, {"x= 1 ", VarPair{"x", " 1 "}},
      {"x=", VarPair{"x", ""}},      {"\u00a0y\u3000=2", VarPair{"y", "2"}},
      {"=1", std::nullopt},          {"   =1", std::nullopt},       {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_var(c.text);
    if (!c.expected) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), fmt::format("expected NAME=VALUE, got `{}`", c.text));
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, *c.expected);
  }
}

}  // namespace
}  // namespace karvo::cli
