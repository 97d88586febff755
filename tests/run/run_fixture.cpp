/*
 * Turns a run into plain text that tests can compare, and builds the throwaway project the run
 * works on. `TestProject` sets up its folder, profile and plugins on construction; `add_report`
 * then writes the SQL files and registers a report, after which a test passes `project` and
 * `options()` to `run`. During the run `RecordingUi` appends its callbacks to `events` in call
 * order, while SQL labels go to a separate list behind a mutex. Afterwards the tests read the
 * outcome back from disk, through the output files, the plugins' `fake.log` and
 * `run_results.json`.
 */
#include "tests/run/run_fixture.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace karvo_core::run::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void RecordingUi::plan(std::size_t bindings) { events.push_back(fmt::format("plan {}", bindings)); }

// An absent set is written as `-`, which gives lines such as `start sales -`.
void RecordingUi::binding_start(const std::string& report, const std::optional<std::string>& set) {
  events.push_back(fmt::format("start {} {}", report, set.value_or("-")));
}

void RecordingUi::binding_vars(const std::optional<std::string>& schedule, const std::optional<Json>& schedule_vars,
                               const Json& vars) {
  events.push_back(fmt::format("vars {} {} {}", schedule.value_or("-"),
                               schedule_vars ? schedule_vars->dump() : "-", vars.dump()));
}

// A measured time differs on every run, so only its presence is recorded, as a trailing ` +t`.
// That keeps whole event lists comparable with fixed text.
void RecordingUi::step(bool info, std::string_view verb, std::string_view message, std::optional<Elapsed> elapsed) {
  events.push_back(fmt::format("step{} {} {}{}", info ? "" : "(debug)", verb, message, elapsed ? " +t" : ""));
}

void RecordingUi::warn(std::string_view message) { events.push_back(fmt::format("warn {}", message)); }

void RecordingUi::binding_end(const BindingOutcome& outcome) {
  events.push_back(fmt::format("end {} {} {}{}", outcome.report, outcome.binding, status_text(outcome.status),
                               outcome.error ? ": " + *outcome.error : ""));
}

// The plan is kept twice: as JSON in `events`, to show its place among the other calls, and as an
// object in `plans`, for checks on single fields.
void RecordingUi::compiled(const BindingPlan& plan) {
  events.push_back(fmt::format("compiled {}", to_json(plan).dump()));
  plans.push_back(plan);
}

karvo::Result<std::optional<std::string>> RecordingUi::choose_set(const std::string& report,
                                                                  const std::vector<std::string>& sets) {
  events.push_back(fmt::format("choose {} {}", report, fmt::join(sets, ",")));
  return choice;
}

PluginLog RecordingUi::plugin_log() {
  return [](std::string_view, std::string_view) {};
}

// The returned callback captures `this`, so this object must outlive whoever holds the callback.
// It keeps the label and drops the SQL text.
SqlLog RecordingUi::sql_log() {
  return [this](std::string_view label, std::string_view) {
    std::lock_guard lock(mutex_);
    sql_labels_.emplace_back(label);
  };
}

// Returns a copy made under the lock, so the caller can go through it while callbacks still
// append.
std::vector<std::string> RecordingUi::sql_labels() const {
  std::lock_guard lock(mutex_);
  return sql_labels_;
}

// `rfind` with position 0 can match only at the start of the line, so this is a prefix test; an
// empty prefix returns all events.
std::vector<std::string> RecordingUi::lines_with(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const auto& event : events) {
    if (event.rfind(prefix, 0) == 0) found.push_back(event);
  }
  return found;
}

TestProject::TestProject() : dir(*karvo::TempDir::create("karvo-run-")) {
  project.name = "demo";
  project.root = dir.path();
  project.target_path = dir.path() / "target";
  profiles::Profile main;
  main.target = "dev";
  // The two targets differ only in `host`, the value by which a test can tell them apart.
  main.targets["dev"] = profiles::ProfileTarget{"fake", Json{{"host", "dev.example"}}};
  main.targets["prod"] = profiles::ProfileTarget{"fake", Json{{"host", "prod.example"}}};
  project.profiles.sources["main"] = main;
  project.profiles.path = (dir.path() / "profiles.yml").string();
  project.plugins.push_back({"runfake", "*", {project::PluginSource::Local{KARVO_RUNFAKE_PATH}}, {}});
  project.plugins.push_back({"csv", "*", {project::PluginSource::Local{KARVO_CSV_PATH}}, {}});
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps line endings as
// given, and the temporary stream closes at the end of its statement, so the text is readable on
// return.
void TestProject::write(const std::string& relative, const std::string& text) const {
  const fs::path path = dir.path() / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, the same as an empty file; use `exists`
// where the difference matters. Binary mode keeps `\r\n` visible to comparisons.
std::string TestProject::read(const std::string& relative) const {
  std::ifstream in(dir.path() / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TestProject::exists(const std::string& relative) const { return fs::exists(dir.path() / relative); }

// Before any plugin has logged, `fake.log` is missing and the result is an empty list.
std::vector<std::string> TestProject::plugin_requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read("fake.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Finish with the returned reference before adding another report, since growing `project.reports`
// may move its elements. Query names are shared across reports: reusing one overwrites its SQL
// file and its `sql_files` entry.
project::Report& TestProject::add_report(const std::string& name,
                                         const std::vector<std::pair<std::string, std::string>>& queries,
                                         const std::string& format) {
  project::Report report;
  report.name = name;
  report.managed = true;
  report.file = fmt::format("reports/{}.yml", name);
  for (const auto& [query, sql] : queries) {
    const std::string file = fmt::format("reports/{}.sql", query);
    write(file, sql);
    project.sql_files[query] = file;
    project::QueryEntry entry;
    entry.query = query;
    entry.file = file;
    report.queries.push_back(entry);
  }
  project::Binding binding;
  binding.queries = report.queries;
  binding.output.format = format;
  binding.profile = "main";
  // `base_binding` and `bindings[0]` are separate copies, so a test that edits `bindings[0]`
  // leaves the base and `report.queries` unchanged.
  report.base_binding = binding;
  report.bindings.push_back(binding);
  project.reports.push_back(std::move(report));
  return project.reports.back();
}

// Fixes both the run date and the clock, at six hours past midnight UTC of that same day, so
// results don't depend on when the tests run.
RunOptions TestProject::options() const {
  RunOptions options;
  options.run_date = date::sys_days(date::year{2026} / 3 / 1);
  options.now = [] {
    return std::chrono::system_clock::time_point(date::sys_days(date::year{2026} / 3 / 1) + std::chrono::hours(6));
  };
  return options;
}

// A missing results file reads as empty text, which makes `Json::parse` throw, so the test fails
// here and not on a later lookup.
Json TestProject::run_results(const std::string& report, const std::string& binding) const {
  return Json::parse(read(fmt::format("target/run/{}/{}/run_results.json", report, binding)));
}

}  // namespace karvo_core::run::test
