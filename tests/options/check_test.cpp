/*
 * Builds projects in memory, runs options::check() on them and compares the diagnostics as text.
 * The fixture installs real plugin programs in a temporary folder, and each program's log, kept
 * beside its executable, shows how often it was started and what it was asked to validate. A test
 * adds reports and profiles to the shared project_, calls check(), then looks at the messages and
 * often the log. The final test calls collect() directly, to pin down the grouping that decides
 * which option sets are sent and in what order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "karvo-core/options/options.h"
#include "karvo-core/plugins/plugins.h"
#include "karvo-core/run/run.h"

namespace karvo_core::options {
namespace {

namespace fs = std::filesystem;
using karvo_protocol::Kind;
using karvo_protocol::PluginId;
using Json = nlohmann::ordered_json;

// Mode 0744: the plugins are run by the same user that created them, so execute permission for the
// owner is enough.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;

project::Destination destination(std::string profile, Json options = Json::object()) {
  project::Destination made;
  made.profile = std::move(profile);
  made.options = std::move(options);
  return made;
}

// Pass nullopt as the set for a report without Sets; messages then name the report alone.
project::Binding binding(std::optional<std::string> set, std::string format, Json options,
                         std::vector<project::Destination> destinations = {}) {
  project::Binding made;
  made.set = std::move(set);
  made.output.format = std::move(format);
  made.output.options = std::move(options);
  made.output.destinations = std::move(destinations);
  return made;
}

project::Report report(std::string name, std::vector<project::Binding> bindings) {
  project::Report made;
  made.name = name;
  // This path is just the text that diagnostics quote; no such file is written.
  made.file = "reports/" + name + ".yml";
  made.managed = true;
  // Read from the first binding, so the bindings of one report should either all have a set or all
  // have none.
  made.has_sets = !bindings.empty() && bindings.front().set.has_value();
  made.bindings = std::move(bindings);
  return made;
}

class OptionsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = karvo::TempDir::create("karvo-options-");
    ASSERT_TRUE(made);
    temp_.emplace(std::move(*made));
    dir_ = temp_->path() / "plugins";
    project_.name = "demo";
    project_.root = temp_->path() / "project";
    fs::create_directories(project_.root);
    // The folder where plugins are looked up, and the one quoted when a package isn't installed.
    places_.environment.plugins_dir = dir_.string();
    // One program provides both a format and a destination, so a single start can serve the checks
    // of `sheet` and `box`.
    program_ = install("optcheck", "1.0.0", KARVO_OPTIONS_PLUGIN_PATH,
                       {{Kind::Format, "sheet"}, {Kind::Destination, "box"}});
    // The same program file under another package name. As `old` it starts but logs no validate
    // request, which stands for a plugin from before option checks.
    old_program_ = install("old", "0.3.1", KARVO_OPTIONS_PLUGIN_PATH, {{Kind::Format, "old"}});
  }

  // Lays out package/version/executable with a manifest beside the program, then declares the
  // package in the project. Returns the executable's path, which log_of() needs to find the log.
  fs::path install(const std::string& package, const std::string& version, const fs::path& source,
                   std::vector<PluginId> provides) {
    const fs::path folder = dir_ / package / version;
    fs::create_directories(folder);
    const std::string executable = "karvo-plugin-" + package;
    fs::copy_file(source, folder / executable, fs::copy_options::overwrite_existing);
    fs::permissions(folder / executable, kExecutable);
    EXPECT_TRUE(
        plugins::write_manifest(folder, plugins::Manifest{executable, std::move(provides)}));
    declare(package);
    return folder / executable;
  }

  // Used alone, this gives a package that the project asks for but that isn't installed.
  void declare(const std::string& package) {
    project_.plugins.push_back(
        {package, "*", project::PluginSource{project::PluginSource::Default{}}, {}});
  }

  std::vector<std::string> check(bool lenient = false,
                                 std::optional<std::string> target = std::nullopt) {
    // The diagnostics are new on each call, while project_ and the plugin logs carry over. A
    // second check() in a test therefore reports again whatever is still wrong in the project.
    diag::Diagnostics diagnostics;
    options::check(project_, target, lenient, diagnostics, places_.environment, *places_.cache);
    std::vector<std::string> texts;
    for (const auto& diagnostic : diagnostics) texts.push_back(diag::to_text(diagnostic));
    return texts;
  }

  static std::vector<std::string> log_of(const fs::path& program) {
    // A program that never started has no log, which reads as an empty list.
    std::ifstream in(program.string() + ".log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::optional<karvo::TempDir> temp_;
  fs::path dir_;
  fs::path program_;
  fs::path old_program_;
  project::Project project_;
  run::PluginPlaces places_;
};

// Ten Sets share one option text, so the plugin gets a single validate request, and its one answer
// is repeated for each place that uses the options.
TEST_F(OptionsCheck, EqualOptionsAreCheckedOncePerPlugin) {
  std::vector<project::Binding> bindings;
  for (int i = 0; i < 10; ++i) {
    bindings.push_back(binding("s" + std::to_string(i), "sheet", {{"delimiter", ";;"}}));
  }
  project_.reports.push_back(report("sales", std::move(bindings)));

  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("error[invalid-output-option]: reports/sales.yml: report `sales`, Set `s" +
                       std::to_string(i) + "`: `delimiter` must be one character");
  }
  EXPECT_EQ(check(), expected);
  EXPECT_EQ(log_of(program_),
            (std::vector<std::string>{"start", R"(validate {"delimiter":";;"})"}));
}

// The JSON type here keeps insertion order, so the same two options in another order make another
// text and a second request. Requests go out in the order of that text: `{"crash"` sorts before
// `{"delimiter"`, so report b's options are sent before report a's.
TEST_F(OptionsCheck, KeyOrderMakesDistinctOptionSets) {
  project_.reports.push_back(
      report("a", {binding(std::nullopt, "sheet", {{"delimiter", ","}, {"crash", false}})}));
  project_.reports.push_back(
      report("b", {binding(std::nullopt, "sheet", {{"crash", false}, {"delimiter", ","}})}));
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(log_of(program_),
            (std::vector<std::string>{"start", R"(validate {"crash":false,"delimiter":","})",
                                      R"(validate {"delimiter":",","crash":false})"}));
}

TEST_F(OptionsCheck, ProjectFormatOptionsAndDestinationsAreChecked) {
  // Checked at its own place in the project file, although the report's binding sets no options
  // itself.
  project_.format_options["sheet"] = Json{{"delimiter", "ab"}};
  // The profile's default target is dev, which uses the `box` plugin, so the options of `store`
  // are checked against `box`. `nowhere` has no profile and yields no message from this check.
  project_.profiles.destinations["store"] =
      profiles::Profile{"dev", {{"dev", {"box", Json::object()}}}};
  project_.reports.push_back(
      report("r", {binding(std::nullopt, "sheet", Json::object(),
                           {destination("store", {{"folder", "out"}, {"mode", 1}}),
                            destination("nowhere", {{"x", 1}})})}));
  EXPECT_EQ(check(), (std::vector<std::string>{
                         "error[invalid-output-option]: karvo_project.yml: `format_options.sheet`: "
                         "`delimiter` must be one "
                         "character",
                         "error[invalid-destination-option]: reports/r.yml: report `r`: "
                         "destination `store`: unknown option "
                         "`mode` for destination `box`; expected one of folder",
                     }));
}

TEST_F(OptionsCheck, LocalDestinationTakesNoOptions) {
  project_.reports.push_back(
      report("r", {binding(std::nullopt, "csv", Json::object(),
                           {destination("local", {{"overwrite", true}, {"x", 1}})})}));
  // The built-in destination names the first key and stops: `x` isn't mentioned. The plugin case
  // below reports both keys.
  const std::vector<std::string> builtin = {
      "error[invalid-destination-option]: reports/r.yml: report `r`: destination `local`: the "
      "local destination "
      "takes no options, but got `overwrite`; check the key's spelling"};
  EXPECT_EQ(check(), builtin);
  EXPECT_TRUE(log_of(program_).empty());

  // A `local` profile of its own sends the options to its target's plugin instead.
  project_.profiles.destinations["local"] =
      profiles::Profile{"dev", {{"dev", {"box", Json::object()}}}};
  EXPECT_EQ(check(), (std::vector<std::string>{
                         "error[invalid-destination-option]: reports/r.yml: report `r`: "
                         "destination `local`: unknown "
                         "option `overwrite` for destination `box`; expected one of folder",
                         "error[invalid-destination-option]: reports/r.yml: report `r`: "
                         "destination `local`: unknown "
                         "option `x` for destination `box`; expected one of folder"}));
  // Unknown option names are refused without a validate request, so the log holds the start and
  // nothing more.
  EXPECT_EQ(log_of(program_), std::vector<std::string>{"start"});
}

TEST_F(OptionsCheck, PluginsWithoutValidateAreWarnedAboutOnce) {
  project_.reports.push_back(report("a", {binding(std::nullopt, "old", Json::object())}));
  // With no options set there is nothing left unchecked, so no warning appears, though the program
  // is started.
  EXPECT_EQ(check(), std::vector<std::string>{});

  project_.reports.push_back(report("b", {binding(std::nullopt, "old", {{"sheet", "x"}})}));
  project_.reports.push_back(report("c", {binding(std::nullopt, "old", {{"sheet", "y"}})}));
  EXPECT_EQ(
      check(),
      (std::vector<std::string>{
          "warning[options-unchecked]: format `old` 0.3.1 predates option checks, so its options "
          "weren't checked; run `karvo plugin update format/old`"}));
  // One start for each of the two checks; the two option sets of the second check share a process
  // and a single warning.
  EXPECT_EQ(log_of(old_program_), (std::vector<std::string>{"start", "start"}));
}

TEST_F(OptionsCheck, MissingPluginIsAWarningOnlyWhenLenient) {
  // Declared but not installed. Without the declaration the check would stay silent about `ghost`.
  declare("ghost");
  project_.reports.push_back(report("b", {binding(std::nullopt, "ghost", {{"z", 1}})}));
  project_.reports.push_back(report("a", {binding(std::nullopt, "ghost", {{"a", 1}})}));
  const std::string located = fmt::format(
      "the format plugin `ghost` isn't installed: the plugin package `ghost` isn't installed "
      "(looked in {}); run "
      "`karvo deps` to install the project's plugins",
      dir_.string());
  // The first use of the first option set in key order names the place: report a.
  EXPECT_EQ(check(true), std::vector<std::string>{
                             "warning[options-unchecked]: reports/a.yml: report `a`: format "
                             "`ghost`'s options weren't checked: " +
                             located});
  // The same project without leniency: the place and the reason stay the same, but the diagnostic
  // becomes an error with another code.
  EXPECT_EQ(check(false),
            std::vector<std::string>{"error[plugin-not-found]: reports/a.yml: report `a`: format "
                                     "`ghost` has no plugin to check it against: " +
                                     located});
}

TEST_F(OptionsCheck, UndeclaredPluginsAreLeftToThePluginUseCheck) {
  // `xlsx` is neither declared nor installed, and its options pass through here without a message.
  project_.reports.push_back(report("r", {binding(std::nullopt, "xlsx", {{"sheet", "x"}})}));
  EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(OptionsCheck, FailedRequestKeepsEarlierAnswersAndStops) {
  // The delimiters are picked so that the option texts sort in the order a to d: ':' < ';' < '|' <
  // '~'. The third request crashes the plugin after a's error has come back. "~~" would be an
  // error too, so finding just two messages shows that d was never asked.
  project_.reports.push_back(report("a", {binding(std::nullopt, "sheet", {{"delimiter", "::"}})}));
  project_.reports.push_back(report("b", {binding(std::nullopt, "sheet", {{"delimiter", ";"}})}));
  project_.reports.push_back(
      report("c", {binding(std::nullopt, "sheet", {{"delimiter", "|"}, {"crash", true}})}));
  project_.reports.push_back(report("d", {binding(std::nullopt, "sheet", {{"delimiter", "~~"}})}));
  auto found = check();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(
      found[0],
      "error[invalid-output-option]: reports/a.yml: report `a`: `delimiter` must be one character");
  // Searching from position 0 backwards makes rfind a test for a prefix; the text after it depends
  // on how the program failed.
  EXPECT_EQ(
      found[1].rfind("warning[options-unchecked]: format `sheet` failed to check its options: ", 0),
      0u)
      << found[1];
  EXPECT_EQ(log_of(program_).size(),
            4u);  // one start, three validates; the fourth set is never sent
}

TEST_F(OptionsCheck, ProgramThatCannotStartIsWarnedAbout) {
  const fs::path folder = dir_ / "broken" / "1.0.0";
  fs::create_directories(folder);
  // A program that starts but exits at once without answering. It is written by hand because
  // install() copies an existing file.
  std::ofstream(folder / "karvo-plugin-broken") << "#!/bin/sh\nexit 3\n";
  fs::permissions(folder / "karvo-plugin-broken", kExecutable);
  ASSERT_TRUE(plugins::write_manifest(
      folder, plugins::Manifest{"karvo-plugin-broken", {{Kind::Format, "broken"}}}));
  declare("broken");
  // The options are empty, yet a warning is due: unlike `old`, this plugin couldn't be started
  // properly at all.
  project_.reports.push_back(report("r", {binding(std::nullopt, "broken", Json::object())}));
  auto found = check();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(
      found[0].rfind("warning[options-unchecked]: can't check the options of format `broken`: ", 0),
      0u)
      << found[0];
}

TEST(OptionsCollect, GroupsUsesByPluginAndOptionText) {
  project::Project project;
  project.format_options["csv"] = Json{{"delimiter", ";"}};
  project.profiles.destinations["store"] = profiles::Profile{
      "dev", {{"dev", {"sftp", Json::object()}}, {"prod", {"s3", Json::object()}}}};
  // Covers the ways a use is grouped. `store` resolves to `sftp` through its default target dev,
  // and is kept even with empty options. `missing` has no profile and is left out, while `local`
  // has none either but stays as the built-in destination. The two csv bindings differ in key
  // order, so they form separate sets.
  project.reports.push_back(report(
      "r",
      {binding("eu", "csv", {{"a", 1}, {"b", 2}}, {destination("store"), destination("missing")}),
       binding("us", "csv", {{"b", 2}, {"a", 1}}, {destination("local", {{"x", 1}})})}));

  auto collected = collect(project, std::nullopt);
  std::vector<std::string> seen;
  // The outer map goes by kind and plugin name, the inner one by option text, so the expected list
  // needs no sorting: formats come before destinations, and `{"a"` before `{"b"` before
  // `{"delimiter"`.
  for (const auto& [plugin, sets] : collected) {
    for (const auto& [key, set] : sets) {
      std::string uses;
      for (const auto& use : set.uses) {
        // A format use has no destination and shows as "-"; a destination use carries the profile
        // name, such as `store`, not the plugin's.
        uses += " | " + use.label + " @ " + use.file + " " + use.destination.value_or("-");
      }
      seen.push_back(fmt::format("{}/{} {}{}", karvo_protocol::kind_text(plugin.first),
                                 plugin.second, key, uses));
    }
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                R"(format/csv {"a":1,"b":2} | report `r`, Set `eu` @ reports/r.yml -)",
                R"(format/csv {"b":2,"a":1} | report `r`, Set `us` @ reports/r.yml -)",
                R"(format/csv {"delimiter":";"} | `format_options.csv` @ karvo_project.yml -)",
                R"(destination/local {"x":1} | report `r`, Set `us` @ reports/r.yml local)",
                R"(destination/sftp {} | report `r`, Set `eu` @ reports/r.yml store)",
            }));

  // A target override picks another target of every destination profile; a missing one drops the
  // use.
  EXPECT_EQ(collect(project, std::string("prod")).count({Kind::Destination, "s3"}), 1u);
  // An unknown target doesn't fall back to the profile's default, which would have brought `sftp`
  // back.
  EXPECT_EQ(collect(project, std::string("qa")).count({Kind::Destination, "sftp"}), 0u);
}

}  // namespace
}  // namespace karvo_core::options
