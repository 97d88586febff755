// The driver's selection of Bindings and its run-wide failures. The Bindings
// here name a source profile that doesn't exist, so each fails at once
// without starting a plugin: what matters is which ones run, in which order.
#include "karvo-core/run/run.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "karvo-base/temp_dir.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Turns the driver's calls into one-line texts, so a test compares the whole sequence, order
// included, in one EXPECT_EQ. Absent optionals print as `-`. step(), warn() and compiled() leave
// no event, so an empty `events` says nothing about them.
class EventUi final : public Ui {
 public:
  void plan(std::size_t bindings) override { events.push_back(fmt::format("plan {}", bindings)); }
  void binding_start(const std::string& report, const std::optional<std::string>& set) override {
    events.push_back(fmt::format("start {} {}", report, set.value_or("-")));
  }
  void binding_vars(const std::optional<std::string>& schedule, const std::optional<Json>& schedule_vars,
                    const Json& vars) override {
    events.push_back(fmt::format("vars {} {} {}", schedule.value_or("-"),
                                 schedule_vars ? schedule_vars->dump() : "-", vars.dump()));
  }
  void step(bool, std::string_view, std::string_view, std::optional<Elapsed>) override {}
  void warn(std::string_view) override {}
  void binding_end(const BindingOutcome& outcome) override {
    events.push_back(fmt::format("end {} {} {}", outcome.report, outcome.binding, status_text(outcome.status)));
  }
  void compiled(const BindingPlan&) override {}
  karvo::Result<std::optional<std::string>> choose_set(const std::string& report,
                                                       const std::vector<std::string>& sets) override {
    // Recorded before the answer goes back, so the event is there even when `choice` holds an
    // error.
    events.push_back(fmt::format("choose {} {}", report, fmt::join(sets, ",")));
    return choice;
  }
  PluginLog plugin_log() override {
    return [](std::string_view, std::string_view) {};
  }
  SqlLog sql_log() override {
    return [](std::string_view, std::string_view) {};
  }

  // What choose_set() answers: a name picks that Set, an empty optional picks all of them, and an
  // error becomes the report's error.
  karvo::Result<std::optional<std::string>> choice = std::optional<std::string>{};
  std::vector<std::string> events;
};

// Fixture declares no profiles, so a Binding built here ends with an error outcome once the driver
// runs it. Tests that call choose_bindings() directly never get that far.
project::Binding binding_of(std::optional<std::string> set, Json vars = Json::object()) {
  project::Binding binding;
  binding.set = std::move(set);
  binding.profile = "nowhere";
  binding.vars = std::move(vars);
  return binding;
}

// A list holding just `std::nullopt` makes a report without Sets; any other list sets `has_sets`.
// Only the base Binding carries `{"base":1}`, the listed ones have no vars, so a result shows
// which of them it was built from.
project::Report report_of(std::string name, std::vector<std::optional<std::string>> sets) {
  project::Report report;
  report.name = std::move(name);
  report.managed = true;
  // The size is tested first because `sets[0]` would be out of range on an empty list.
  report.has_sets = !(sets.size() == 1 && !sets[0]);
  report.base_binding = binding_of(std::nullopt, Json{{"base", 1}});
  for (auto& set : sets) report.bindings.push_back(binding_of(set));
  return report;
}

// A project with no reports, schedules or Sets, in a temporary folder of its own. Tests fill in
// `project` before run_with(), which reads it as it stands at that moment.
struct Fixture {
  Fixture() : dir(*karvo::TempDir::create("karvo-driver-")) {
    project.name = "demo";
    project.root = dir.path();
    project.target_path = dir.path() / "target";
  }
  RunSummary run_with(const RunOptions& options) { return run::run(project, options, ui); }

  karvo::TempDir dir;
  project::Project project;
  EventUi ui;
};

// Nothing to run is a success here and the plan is still announced, unlike a selector that matches
// nothing, which is an error.
TEST(Run, EmptyProjectPlansNothingAndSucceeds) {
  Fixture f;
  const RunSummary summary = f.run_with({});
  EXPECT_FALSE(summary.failed());
  EXPECT_TRUE(summary.outcomes.empty());
  EXPECT_EQ(f.ui.events, std::vector<std::string>{"plan 0"});
}

TEST(Run, RunWideFailuresStopBeforeAnyUiCall) {
  const struct {
    const char* name;
    RunOptions options;
    // Empty means that some error must be set but its text isn't compared.
    std::string error;
  } cases[] = {
      {"unknown schedule", RunOptions{.schedule = "weekly"},
       "no schedule `weekly`; valid names: nightly, hourly"},
      {"selector matching nothing", RunOptions{.selector = "tag:none"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.project.schedules = {{.name = "nightly"}, {.name = "hourly"}};
    // With a report present, the failure can only come from the options, not from an empty
    // project.
    f.project.reports.push_back(report_of("sales", {std::nullopt}));
    const RunSummary summary = f.run_with(c.options);
    EXPECT_TRUE(summary.failed());
    // ASSERT rather than EXPECT, since the comparison below dereferences the error.
    ASSERT_TRUE(summary.error);
    if (!c.error.empty()) {
      EXPECT_EQ(*summary.error, c.error);
    }
    EXPECT_TRUE(summary.outcomes.empty());
    EXPECT_TRUE(f.ui.events.empty());
  }
}

TEST(Run, UnwritableTargetPathIsTheRunError) {
  Fixture f;
  // A regular file where a parent folder is needed makes creating the target fail for every user,
  // root included, which permission bits wouldn't do. The temporary stream closes at the end of
  // the statement, so the file exists before the run.
  std::ofstream(f.dir.path() / "file") << "x";
  f.project.target_path = f.dir.path() / "file" / "target";
  const RunSummary summary = f.run_with({});
  EXPECT_EQ(summary.error, fmt::format("can't write to the target path {} (from the default target path): Not a directory",
                                       f.project.target_path.string()));
  EXPECT_TRUE(f.ui.events.empty());
}

TEST(UnknownSchedule, NamesTheValidOnesOrSaysThereAreNone) {
  Fixture f;
  EXPECT_EQ(unknown_schedule(f.project, "x"), "no schedule `x`: this project's schedules.yml declares none");
  // Declared as b, then a: the message keeps the order of declaration and doesn't sort.
  f.project.schedules = {{.name = "b"}, {.name = "a"}};
  EXPECT_EQ(unknown_schedule(f.project, "x"), "no schedule `x`; valid names: b, a");
}

// The options also name the report `other` and the Set `a`, yet only `sales` with Set `b` lists
// the schedule. Honouring either option would change the recorded events.
TEST(Run, ScheduleSelectsItsBindingsAndIgnoresSetAndSelector) {
  Fixture f;
  f.project.schedules = {{.name = "nightly", .timezone = "Europe/Paris", .vars = Json{{"day", "mon"}}}};
  auto report = report_of("sales", {"a", "b"});
  report.bindings[1].schedules = {"nightly"};
  f.project.reports.push_back(report);
  f.project.reports.push_back(report_of("other", {std::nullopt}));
  RunOptions options{.selector = "other", .set = "a", .profile = "p2", .schedule = "nightly"};
  const RunSummary summary = f.run_with(options);
  // The schedule's vars show twice: first on their own, then as the Binding's final vars. Both are
  // equal because this Binding has no vars itself.
  EXPECT_EQ(f.ui.events, (std::vector<std::string>{"plan 1", "start sales b", R"(vars nightly {"day":"mon"} {"day":"mon"})",
                                                   "end sales b error"}));
  ASSERT_EQ(summary.outcomes.size(), 1u);
  // Naming `p2` and not `nowhere` shows that the profile option, unlike the Set and the selector,
  // still applies under a schedule.
  EXPECT_EQ(summary.outcomes[0].error, "source profile `p2` isn't in profiles.yml");
  EXPECT_EQ(summary.outcomes[0].timezone, "Europe/Paris");
  EXPECT_EQ(summary.outcomes[0].schedule, "nightly");
}

// The project default `b` isn't among the Sets a and c, so it can't settle the choice for `multi`.
// `single` has one Set and needs no default.
TEST(Run, AmbiguousSetFailsThatReportOnlyAndBeforeThePlan) {
  Fixture f;
  f.project.default_set = "b";
  f.project.reports.push_back(report_of("multi", {"a", "c"}));
  f.project.reports.push_back(report_of("single", {"only"}));
  const RunSummary summary = f.run_with({});
  // The failed report gets an end without a start, ahead of the plan, and isn't counted in it: the
  // plan says 1 although there are two outcomes.
  EXPECT_EQ(f.ui.events, (std::vector<std::string>{"end multi - error", "plan 1", "start single only",
                                                   "vars - - {}", "end single only error"}));
  ASSERT_EQ(summary.outcomes.size(), 2u);
  EXPECT_EQ(summary.outcomes[0].error,
            "report `multi` has several Sets (a, c) and no `default_set`; declare `default_set:` or pass `--set "
            "<name>` or `--set all`");
  EXPECT_EQ(summary.outcomes[0].binding, "-");
  EXPECT_EQ(summary.outcomes[0].timezone, "");
}

TEST(ChooseBindings, PicksBySetOptionDefaultsAndPrompt) {
  const struct {
    const char* name;
    RunOptions options;
    // Wins over the project default: with `b` here and `a` there, `b` is chosen.
    std::optional<std::string> report_default;
    std::optional<std::string> project_default;
    // An empty optional means all Sets. In the rows without a prompt that expect a single Set, a
    // stray question would therefore show up as a and b.
    karvo::Result<std::optional<std::string>> answer;
    // Expected Sets in order. An unknown answer to the prompt gives an empty list and no error,
    // while an undeclared `--set` name still gives one Binding.
    std::vector<std::string> sets;
  } cases[] = {
      {"all", {.set = "all"}, {}, {}, std::optional<std::string>{}, {"a", "b"}},
      {"named", {.set = "b"}, {}, {}, std::optional<std::string>{}, {"b"}},
      {"undeclared", {.set = "zz"}, {}, {}, std::optional<std::string>{}, {"zz"}},
      {"report default", {}, "b", "a", std::optional<std::string>{}, {"b"}},
      {"project default among the Sets", {}, {}, "a", std::optional<std::string>{}, {"a"}},
      {"prompt for all", {.prompt = true}, {}, {}, std::optional<std::string>{}, {"a", "b"}},
      {"prompt for one", {.prompt = true}, {}, {}, std::optional<std::string>{"b"}, {"b"}},
      {"prompt for an unknown one", {.prompt = true}, {}, {}, std::optional<std::string>{"q"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.project.default_set = c.project_default;
    auto report = report_of("sales", {"a", "b"});
    report.default_set = c.report_default;
    f.ui.choice = c.answer;
    auto chosen = choose_bindings(f.project, report, c.options, f.ui);
    // A failure here leaves the whole test, so the rows after it aren't tried.
    ASSERT_TRUE(chosen) << chosen.error();
    std::vector<std::string> sets;
    for (const auto& binding : *chosen) sets.push_back(binding.set.value_or("-"));
    EXPECT_EQ(sets, c.sets);
  }
}

// The prompt's text must come through unchanged, with no report name added, and the question must
// be asked just once.
TEST(ChooseBindings, PromptErrorIsTheReportsError) {
  Fixture f;
  f.ui.choice = karvo::fail("no answer: end of input");
  auto chosen = choose_bindings(f.project, report_of("sales", {"a", "b"}), RunOptions{.prompt = true}, f.ui);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "no answer: end of input");
  EXPECT_EQ(f.ui.events, std::vector<std::string>{"choose sales a,b"});
}

TEST(ChooseBindings, UndeclaredSetTakesTheBaseSettingsAndTheProjectDefinition) {
  Fixture f;
  f.project.sets["eu"] = project::SetDef{Json{{"region", "eu"}, {"base", 2}}, "eu_profile"};
  auto chosen = choose_bindings(f.project, report_of("sales", {std::nullopt}), RunOptions{.set = "eu"}, f.ui);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->size(), 1u);
  EXPECT_EQ((*chosen)[0].set, "eu");
  EXPECT_EQ((*chosen)[0].profile, "eu_profile");
  // The base vars `{"base":1}` are overlaid with the Set's: `base` becomes 2 but keeps its place
  // in front, and `region` is added after it.
  EXPECT_EQ((*chosen)[0].vars.dump(), R"({"base":2,"region":"eu"})");

  // On a report without Sets, `all` gives the one Binding with no Set, not a Set called "all". The
  // profile option replaces `nowhere`.
  auto all = choose_bindings(f.project, report_of("plain", {std::nullopt}), RunOptions{.set = "all", .profile = "p"},
                             f.ui);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].set, std::nullopt);
  EXPECT_EQ((*all)[0].profile, "p");
}

TEST(RunOptions, ParamsOfAnEmptyRun) {
  const RunOptions options;
  // Comparing the dumped text pins the order of the keys as well as the values, and that unset
  // options appear as null instead of being left out.
  EXPECT_EQ(options.params(date::sys_days(date::year{2026} / 3 / 1)).dump(),
            R"({"selector":null,"set":null,"schedule":null,"target":null,"profile":null,"vars":{},)"
            R"("run_date":"2026-03-01","timezone":null,"output_name":null,"output_path":null,"dry_run":false,)"
            R"("preview":null,"accept_schema_change":false})");
  RunOptions set;
  set.vars = {{"b", "2"}, {"a", "1"}};
  set.preview = 10;
  // Given b first, dumped a first: the order in which vars are passed doesn't show. Values stay
  // strings.
  EXPECT_EQ(set.params(date::sys_days(date::year{2026} / 3 / 1))["vars"].dump(), R"({"a":"1","b":"2"})");
  EXPECT_EQ(set.params(date::sys_days(date::year{2026} / 3 / 1))["preview"], 10);
}

}  // namespace
}  // namespace karvo_core::run
