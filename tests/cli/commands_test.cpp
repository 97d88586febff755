/*
 * Runs the karvo program on small temporary projects and checks its exit status, its printed text
 * and the files it leaves. A test sets up a `Project`, or an empty folder where there should be
 * none, changes some of its files to create the case, and starts a command whose `Outcome` it
 * inspects. Commands in one test share a folder, so a later one sees what an earlier one wrote.
 * Status 1 stands for a failed command, 2 for an undeclared schedule or conflicting options. Much
 * of the text is matched down to its spaces, so a change in wording needs a change here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::run_karvo;
using karvo::test::run_on_terminal;
using karvo::test::write_text;

// Keeps every command away from the network and the user's own folders.
const std::string kOffline = "KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json HOME=/nonexistent KARVO_PLUGINS_DIR=";

// A small project whose plugins are the built csv and PostgreSQL programs,
// declared `local:`; the source profile points at a closed port, which
// nothing here connects to.
class Project {
 public:
  // Without sets the project has the single report `daily` and so one binding, which is what the
  // counts "1 succeeded" and "0/1" in the tests rest on. `with_sets` adds `sales` with the sets
  // `eu` and `us`, three bindings in all.
  explicit Project(bool with_sets = false) : dir_(*karvo::TempDir::create()) {
    write("karvo_project.yml", "name: demo\ndefault_profile: wh\n");
    write("profiles.yml",
          "sources:\n  wh:\n    target: dev\n    targets:\n"
          "      dev: {type: postgres, host: 127.0.0.1, port: 9, dbname: demo, user: demo}\n");
    write("dependencies.yml", fmt::format("plugins:\n  - name: csv\n    local: {}\n  - name: postgres\n    local: {}\n",
                                          KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN));
    // The query `daily` is found as reports/daily.sql, which lies next to the report's folder and
    // not in it.
    write("reports/daily/r.yml", "queries: [daily]\n");
    write("reports/daily.sql", "select 1 as n\n");
    if (with_sets) {
      write("reports/sales/r.yml", "queries: [orders]\nsets:\n  - {name: eu}\n  - {name: us}\n");
      write("reports/orders.sql", "select 2 as n\n");
    }
  }

  // Writing to a path again replaces the file, which is how tests alter the project. It is const
  // because only the disk changes, not the object.
  void write(const std::string& relative, const std::string& text) const { write_text(root() / relative, text); }
  fs::path root() const { return dir_.path(); }

  // Runs in the project's folder, with the settings that keep it offline.
  Outcome karvo(const std::string& arguments) const { return run_karvo(arguments, root(), kOffline); }

 private:
  karvo::TempDir dir_;
};

TEST(Compile, CompilesEveryBindingLogsAndWritesTheManifest) {
  const Project project;
  const Outcome outcome = project.karvo("compile");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Labels are right-aligned in ten columns and followed by two spaces, so the leading spaces are
  // part of the check.
  EXPECT_NE(outcome.out.find("  Compiled  "), std::string::npos) << outcome.out;
  // The time taken differs from run to run, so the line is checked in two pieces around it.
  EXPECT_NE(outcome.out.find("  Finished  'compile' in "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find(" \u00b7 1 succeeded, 0 failed\n"), std::string::npos) << outcome.out;
  EXPECT_TRUE(fs::exists(project.root() / "target" / "manifest.json"));
  const std::string log = karvo::test::read_text(project.root() / "logs" / "karvo.log");
  EXPECT_NE(log.find("INFO  Finished 'compile' in "), std::string::npos) << log;
}

TEST(Compile, WithoutAutoInstallLeavesAMissingPluginToTheRun) {
  const Project project;
  // `sheets` is declared without a `local:` path, so nothing on this machine provides it.
  project.write("dependencies.yml", fmt::format("plugins:\n  - name: csv\n    local: {}\n  - name: postgres\n    local: {}\n"
                                                "  - name: sheets\n",
                                                KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN));
  // Compiling doesn't need the missing plugin and must neither fail nor print an error about it;
  // only the run, which does need it, refuses.
  const Outcome compiled = project.karvo("compile --no-auto-install");
  EXPECT_EQ(compiled.status, 0) << compiled.out;
  EXPECT_EQ(compiled.out.find("Error"), std::string::npos) << compiled.out;
  const Outcome run = project.karvo("run --no-auto-install");
  EXPECT_EQ(run.status, 1);
  // What stands in the brackets is left out, so the message is matched by its start and its end.
  EXPECT_TRUE(run.out.starts_with("     Error  the plugin package `sheets` (")) << run.out;
  EXPECT_NE(run.out.find("isn't installed and auto-install is off; run `karvo deps`\n"), std::string::npos) << run.out;
}

TEST(Deps, SyncsDeclaredPluginsEvenWhenTheProjectHasErrors) {
  const Project project;
  // The report names a query that has no file. That is an error for `run`, but `deps` looks only
  // at what has to be installed and still succeeds.
  project.write("reports/broken/r.yml", "queries: [missing]\n");
  const Outcome outcome = project.karvo("deps");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "    Synced  2 plugin(s) and 0 package(s); karvo.lock is up to date\n");
  auto empty = karvo::TempDir::create();
  ASSERT_TRUE(empty);
  // A folder without any project is different: there `deps` has nothing to read and fails.
  const Outcome missing = run_karvo("deps", empty->path(), kOffline);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with("error[")) << missing.out;
}

TEST(Deps, SaysWhenNoLockFileWasNeeded) {
  const Project project;
  // Three changes leave nothing to pin: no declared plugins, no source, and a report that uses no
  // profile.
  fs::remove(project.root() / "dependencies.yml");
  project.write("profiles.yml", "sources: {}\n");
  project.write("reports/daily/r.yml", "queries: [daily]\nprofile: none\n");
  const Outcome outcome = project.karvo("deps");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "    Synced  0 plugin(s) and 0 package(s); nothing needed pinning, so no karvo.lock was written\n");
  EXPECT_FALSE(fs::exists(project.root() / "karvo.lock"));
}

// The SQL travels to the plugin as JSON text: a byte that isn't UTF-8 stops
// every command that reads it, naming the file, before any plugin starts.
TEST(ReportSql, ThatIsNotUtf8StopsValidateCompileAndRun) {
  const Project project;
  // \xE9 is é in Latin-1, but followed by a quote it isn't valid UTF-8. The quote also ends the
  // escape; a hex digit in that place would be read as part of it.
  project.write("reports/daily.sql", "select 'caf\xE9' as n\n");
  const std::string message = "can't read reports/daily.sql: the file is not valid UTF-8";
  const Outcome validated = project.karvo("validate");
  EXPECT_EQ(validated.status, 1) << validated.out << validated.err;
  // `validate` reports the problem as a diagnostic with its code, while `compile` and `run` below
  // print the same message on the binding's own line.
  EXPECT_NE(validated.out.find("error[compile-failed]: report `daily` doesn't compile: " + message + "\n"),
            std::string::npos)
      << validated.out;
  EXPECT_NE(validated.out.find("Validation failed: 1 error"), std::string::npos) << validated.out;
  for (const char* command : {"compile", "run"}) {
    const Outcome outcome = project.karvo(command);
    EXPECT_EQ(outcome.status, 1) << command << "\n" << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("daily  " + message + "\n"), std::string::npos) << command << "\n" << outcome.out;
    EXPECT_EQ(outcome.out.find("closed its output"), std::string::npos) << command << "\n" << outcome.out;
  }
}

TEST(Run, RefusesAScheduleTheProjectDoesNotDeclareWithStatusTwo) {
  const Project project;
  const Outcome outcome = project.karvo("run --schedule nightly");
  EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
  // Compile output comes before the error, so only the end of the text is compared.
  EXPECT_TRUE(outcome.out.ends_with("     Error  no schedule `nightly`: this project's schedules.yml declares none\n"))
      << outcome.out;
  EXPECT_TRUE(fs::exists(project.root() / "target" / "manifest.json")) << "the manifest is written before the check";
}

// Unlike an unknown schedule, errors in the project give status 1. The manifest is there in both
// cases, because it is written before the run is refused.
TEST(Run, RefusesAProjectWithErrorsAfterWritingItsManifest) {
  const Project project;
  project.write("reports/broken/r.yml", "queries: [missing]\n");
  const Outcome outcome = project.karvo("run --no-auto-install");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.out.ends_with("     Error  the project has 1 error(s); fix them before running (see `karvo validate`)\n"))
      << outcome.out;
  EXPECT_TRUE(fs::exists(project.root() / "target" / "manifest.json"));
}

TEST(Validate, TextReportsCompiledBindingsProfilesAndTheSummary) {
  const Project project;
  const Outcome outcome = project.karvo("validate");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Compiled 1 Binding into target/compiled/\n"), std::string::npos) << outcome.out;
  // The path before this is that of the temporary folder, so only its tail is fixed.
  EXPECT_NE(outcome.out.find("/profiles.yml (from the project directory)\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  Profiles  "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Validation passed: 0 errors, "), std::string::npos) << outcome.out;

  // With a selector the output describes the chosen binding and its source, and the line about the
  // compiled folder is gone.
  const Outcome selected = project.karvo("validate daily");
  EXPECT_EQ(selected.status, 0) << selected.out;
  EXPECT_NE(selected.out.find("   Binding  daily\n"), std::string::npos) << selected.out;
  EXPECT_NE(selected.out.find("    Source  wh (postgres), target dev\n"), std::string::npos) << selected.out;
  EXPECT_EQ(selected.out.find("Compiled 1 Binding into"), std::string::npos) << selected.out;
}

TEST(Validate, JsonDocumentHasItsMembersInOrder) {
  const Project project;
  const Outcome outcome = project.karvo("validate --json");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // `ordered_json` keeps members as they stand in the text; plain `json` sorts them by name, and
  // the order couldn't be checked.
  const auto document = nlohmann::ordered_json::parse(outcome.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "profiles", "errors", "warnings", "diagnostics", "compiled", "project"}));
  EXPECT_EQ(document["ok"], true);
  EXPECT_EQ(document["profiles"]["found_by"], "the project directory");
  EXPECT_EQ(document["profiles"]["exists"], true);
  ASSERT_EQ(document["compiled"].size(), 1u);
  EXPECT_EQ(document["compiled"][0]["report"], "daily");
  EXPECT_TRUE(document["project"].is_object());
}

TEST(Validate, JsonDocumentMasksSecretsThatJsonEscapes) {
  const Project project;
  // The unknown key `co"lor` makes a diagnostic that quotes it, and the same text is the secret's
  // value below. JSON writes it as co\"lor, so a search of the finished document for the plain
  // secret would miss it.
  project.write("reports/daily/r.yml", "queries: [daily]\n'co\"lor': red\n");
  // The single quotes keep the double quote in the value away from the shell.
  const Outcome outcome = run_karvo("validate --json", project.root(), kOffline + " 'KARVO_SECRET_KEY=co\"lor'");
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  // Looks for the escaped form, as that is how a leaked secret would appear in the document.
  EXPECT_EQ(outcome.out.find("co\\\"lor"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("`*****`"), std::string::npos) << outcome.out;
}

TEST(Validate, WithoutAProjectTheDocumentSaysSoWithStatusOne) {
  auto empty = karvo::TempDir::create();
  ASSERT_TRUE(empty);
  const Outcome outcome = run_karvo("validate --json", empty->path(), kOffline);
  EXPECT_EQ(outcome.status, 1);
  // Parsing throws on anything printed around the document, so this also checks that standard
  // output holds JSON alone.
  const auto document = nlohmann::ordered_json::parse(outcome.out);
  EXPECT_EQ(document["ok"], false);
  // The members stay when there is no project: `profiles` and `project` are null and `compiled` is
  // an empty array, so a reader needn't test whether they exist.
  EXPECT_TRUE(document["profiles"].is_null());
  EXPECT_EQ(document["compiled"], nlohmann::ordered_json::array());
  EXPECT_TRUE(document["project"].is_null());
  EXPECT_EQ(document["errors"], 1);
  const Outcome text = run_karvo("validate", empty->path(), kOffline);
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(text.out.ends_with("Validation failed: 1 error, 0 warnings\n")) << text.out;
}

TEST(Ls, ListsTextAndJsonAndRefusesConflictingOptions) {
  const Project project(true);
  const Outcome text = project.karvo("ls");
  EXPECT_EQ(text.status, 0) << text.err;
  // The whole table is compared, column widths included. A report without sets, or without
  // destinations, shows `-` there, and `sales` gets one row per set.
  EXPECT_EQ(text.out,
            "REPORT  SET  FORMAT  DESTINATIONS\n"
            "daily   -    csv     -\n"
            "sales   eu   csv     -\n"
            "sales   us   csv     -\n");
  // Only `sales` has a set `us`, so one of the three rows remains.
  const Outcome json = project.karvo("ls --output json --set us");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["reports"].size(), 1u);
  EXPECT_FALSE(fs::exists(project.root() / "target")) << "ls writes nothing";
  // A schedule and a set can't be chosen together. This is refused with status 2 before anything
  // is listed.
  const Outcome usage = project.karvo("ls --schedule nightly --set us");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  const Outcome unknown = project.karvo("ls nope");
  EXPECT_EQ(unknown.status, 1);
  // `ls` puts its error on standard error, so that standard output holds only the listing.
  EXPECT_EQ(unknown.err, "error: selector `nope` matches no report name, tag or folder\n");
}

TEST(Terminal, DrawsTheBarOnlyInTextMode) {
  const Project project;
  const Outcome text = run_on_terminal("compile", project.root(), "", kOffline);
  EXPECT_EQ(text.status, 0) << text.out;
  // With one binding the bar goes from 0/1 to 1/1, and both states must have been drawn.
  EXPECT_NE(text.out.find("] 0/1 "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("] 1/1 "), std::string::npos) << text.out;
  // The terminal sequence that clears to the end of the line, a sign that the bar is redrawn in
  // place.
  EXPECT_NE(text.out.find("\x1b[K"), std::string::npos) << text.out;
  // Still on a terminal, but the output is now meant for programs, so no control sequences may be
  // mixed into the events.
  const Outcome json = run_on_terminal("--log-format json compile", project.root(), "", kOffline);
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(json.out.find("\x1b[K"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(R"({"event":"plan","bindings":1,)"), std::string::npos) << json.out;
}

TEST(Terminal, AsksWhichSetToRunWhenAReportHasSeveral) {
  const Project project(true);
  // The typed input has two lines. `3` isn't among the choices 1, 2 and a, so the question has to
  // be asked again; `us` then shows that a set's name is accepted as well as its number.
  const Outcome chosen = run_on_terminal("compile sales", project.root(), "3\nus\n", kOffline);
  EXPECT_EQ(chosen.status, 0) << chosen.out;
  // A terminal turns each newline into \r\n, hence the line ends here.
  EXPECT_NE(chosen.out.find("Report `sales` has several Sets:\r\n  1) eu\r\n  2) us\r\n  a) all\r\n"), std::string::npos)
      << chosen.out;
  // One binding and not two: only the chosen set was compiled.
  EXPECT_NE(chosen.out.find("1 succeeded, 0 failed"), std::string::npos) << chosen.out;
  // Without a terminal nobody is asked, and the ambiguous report fails.
  const Outcome refused = project.karvo("compile sales");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("has several Sets (eu, us) and no `default_set`"), std::string::npos) << refused.out;
}

}  // namespace
