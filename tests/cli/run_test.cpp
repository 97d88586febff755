/*
 * Runs and validates a small project against a real PostgreSQL, using the built source and csv
 * plugins. `LiveProject` writes a complete project into a temporary folder, and the tests call the
 * program there through `karvo()`. They check the console lines, the log file and the JSON events.
 * Two tests then replace the query with a broken one in the same project and expect status 1.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"
#include "tests/support/services.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::service_var;
using karvo::test::write_text;

// Points the registry at a loopback port and HOME at a folder that doesn't exist, so a run rests
// on the project's own files and the plugins named there by local path.
const std::string kOffline = "KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json HOME=/nonexistent KARVO_PLUGINS_DIR=";

// A project whose one report reads the loopback PostgreSQL through the built
// source plugin and writes a CSV file through the built csv plugin.
class LiveProject {
 public:
  LiveProject() : dir_(*karvo::TempDir::create()) {
    write("karvo_project.yml", "name: live\ndefault_profile: wh\n");
    // The connection values go into YAML single quotes, so they can't contain one; the port stays
    // bare and is read as a number.
    write("profiles.yml",
          fmt::format("sources:\n  wh:\n    target: dev\n    targets:\n      dev:\n        type: postgres\n"
                      "        host: '{}'\n        port: {}\n        user: '{}'\n        password: '{}'\n"
                      "        database: '{}'\n",
                      service_var("PGHOST"), service_var("PGPORT"), service_var("PGUSER"), service_var("PGPASSWORD"),
                      service_var("PGDATABASE")));
    write("dependencies.yml", fmt::format("plugins:\n  - name: csv\n    local: {}\n  - name: postgres\n    local: {}\n",
                                          KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN));
    // The entry `numbers` stands for reports/numbers.sql, one level above this file's folder.
    write("reports/numbers/r.yml", "queries: [numbers]\n");
    // `generate_series` yields three rows without any table, so the database needs no preparation.
    write("reports/numbers.sql", "select n from generate_series(1, 3) as n order by n\n");
  }

  // Const because it changes files and not the object: a test can hold a const project and still
  // replace a query between two runs.
  void write(const std::string& relative, const std::string& text) const { write_text(dir_.path() / relative, text); }
  fs::path root() const { return dir_.path(); }
  Outcome karvo(const std::string& arguments) const { return karvo::test::run_karvo(arguments, root(), kOffline); }

 private:
  karvo::TempDir dir_;
};

TEST(LiveRun, RunsABindingAndClosesWithItsSummary) {
  KARVO_REQUIRE_SERVICES();
  const LiveProject project;
  const Outcome outcome = project.karvo("run");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("   Running  1 Binding\n")) << outcome.out;
  // What stands inside the brackets isn't fixed here, so the line is matched in pieces around it.
  EXPECT_NE(outcome.out.find(" Succeeded  ["), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("] numbers  "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  Finished  'run' in "), std::string::npos) << outcome.out;
  const std::string log = karvo::test::read_text(project.root() / "logs" / "karvo.log");
  EXPECT_NE(log.find("INFO  Parameters {\"selector\":null,"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  [numbers] Started\n"), std::string::npos) << log;

  // The statement is well formed but names a column that doesn't exist, so the failure has to come
  // from PostgreSQL. This second run starts with whatever the first one left in the project
  // folder.
  project.write("reports/numbers.sql", "select no_such_column from generate_series(1, 3) as n\n");
  const Outcome failed = project.karvo("run");
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("    Failed  ["), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find(" \u00b7 0 succeeded, 1 failed\n"), std::string::npos) << failed.out;
}

TEST(LiveRun, JsonLinesCarryTheRunsEventsInOrder) {
  KARVO_REQUIRE_SERVICES();
  const LiveProject project;
  const Outcome outcome = project.karvo("--log-format json run");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<std::string> events;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    // `parse` throws on a line that isn't JSON, so stray plain text in the output fails the test.
    const auto event = nlohmann::ordered_json::parse(line);
    const std::string name = event["event"];
    // Steps, lines and warnings are left out, so the comparison below fixes the order of the other
    // events however many of these come in between.
    if (name != "step" && name != "line" && name != "warning") events.push_back(name);
    if (event["event"] == "binding_end") {
      EXPECT_EQ(event["status"], "success");
      // One report with one query and one csv output makes one file.
      EXPECT_EQ(event["files"].size(), 1u);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"run_parameters", "plan", "binding_start", "binding_vars", "binding_end",
                                              "finished"}));
}

TEST(LiveValidate, ChecksStatementsAgainstTheSource) {
  KARVO_REQUIRE_SERVICES();
  const LiveProject project;
  const Outcome good = project.karvo("validate --live");
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("   Checked  ["), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("  Finished  'validate --live' in "), std::string::npos) << good.out;
  // Reading the project alone can't show that this column is missing; the status turns to 1
  // because `--live` puts the statement to the source.
  project.write("reports/numbers.sql", "select no_such_column from generate_series(1, 3) as n\n");
  const Outcome bad = project.karvo("validate --live");
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("    Failed  ["), std::string::npos) << bad.out;
}

}  // namespace
