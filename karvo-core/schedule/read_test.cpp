/*
 * Drives the schedule code from YAML text to attached names and clash warnings. The read() tests
 * parse small files against a made-up project and compare entries and findings, where the order of
 * the findings counts as much as their text. The apply() test stores the entries from read() in
 * the project before attaching them. The check_paths() tests build bindings by hand and use
 * fake_render() in place of the template engine, so they test the comparison of paths and not the
 * templates.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/schedule/schedule.h"

namespace karvo_core::schedule {
namespace {

using project::Binding;
using project::Project;
using project::Report;
using project::ScheduleEntry;

Binding binding_for(std::optional<std::string> set) {
  Binding binding;
  binding.set = std::move(set);
  return binding;
}

// `sets` gives one binding per element, with nullopt for a binding without a Set; an empty list
// gives a report without bindings.
Report report(std::string name, std::vector<std::string> folder, std::vector<std::optional<std::string>> sets) {
  Report out;
  out.name = std::move(name);
  out.file = "reports/" + out.name + ".yml";
  out.folder = std::move(folder);
  for (auto& set : sets) out.bindings.push_back(binding_for(std::move(set)));
  return out;
}

Project sample_project() {
  Project project;
  project.reports = {
      report("daily", {"sales"}, {std::nullopt}),
      report("monthly", {"finance"}, {std::string("eu"), std::string("us")}),
      report("weekly", {"sales"}, {std::nullopt}),
  };
  // Two folders end in `m`, which is what makes the selector `m` ambiguous.
  project.report_folders = {{"finance"}, {"finance", "m"}, {"sales"}, {"sales", "m"}};
  return project;
}

// Accepts UTC and Europe/Paris; anything else is reported the way the load does.
TimezoneCheck fake_timezone(diag::Diagnostics& diagnostics) {
  // Captures diagnostics by reference, so the check must not outlive it. A refused zone is
  // reported here and signalled by nullopt, since read() adds no message of its own.
  return [&diagnostics](const yaml::Value& value, const std::string& file, std::optional<std::uint32_t> line,
                        std::string_view label) -> std::optional<std::string> {
    const std::string* text = value.untagged().as_string();
    if (text != nullptr && (*text == "UTC" || *text == "Europe/Paris")) return *text;
    diagnostics.error("invalid-timezone", file, line, fmt::format("{}: bad", label));
    return std::nullopt;
  };
}

// Parse diagnostics are thrown away, so tests see the findings of the schedule code alone. The
// text is given directly; the path serves as the place that messages cite.
yaml::SharedYamlFile parse(const std::string& path, const std::string& text) {
  diag::Diagnostics ignored;
  auto file = yaml::YamlFile::parse(text, path, ignored);
  EXPECT_TRUE(file) << text;
  return std::make_shared<const yaml::YamlFile>(std::move(*file));
}

// The parts of a diagnostic that the read() tests compare, with file and severity left out.
struct Finding {
  std::string code;
  std::optional<std::uint32_t> line;
  std::string message;
  friend bool operator==(const Finding&, const Finding&) = default;
  // GoogleTest finds this by argument-dependent lookup and prints a mismatch as `code:line:
  // message`, with `-` for no line.
  friend void PrintTo(const Finding& f, std::ostream* out) {
    *out << f.code << ":" << (f.line ? std::to_string(*f.line) : "-") << ": " << f.message;
  }
};

// Keeps the reporting order, so a comparison also fixes the order of the checks.
std::vector<Finding> findings(const diag::Diagnostics& diagnostics) {
  std::vector<Finding> out;
  for (const auto& d : diagnostics) out.push_back({std::string(d.code), d.line, d.message});
  return out;
}

std::vector<std::string> names(const std::vector<ScheduleEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(ScheduleRead, StoresValidEntriesWithTheirSettings) {
  const Project project = sample_project();
  diag::Diagnostics diagnostics;
  const auto file = parse("schedules.yml", R"(# nightly runs
- name: nightly_eu
  report: monthly
  set: eu
  cron: "0 6 * * mon-fri"
  timezone: Europe/Paris
  vars: {region: eu, n: 2}
-
  name: sales_weekly
  select: sales
  every: {weeks: 1}
  at: "07:00"
)");
  const auto entries = read({file}, project, fake_timezone(diagnostics), diagnostics);
  // The streamed part runs only on failure, so begin() isn't dereferenced when the list is empty.
  EXPECT_TRUE(diagnostics.is_empty()) << diag::to_text(*diagnostics.begin());
  ASSERT_EQ(names(entries), (std::vector<std::string>{"nightly_eu", "sales_weekly"}));
  const ScheduleEntry& first = entries[0];
  EXPECT_EQ(first.report, "monthly");
  EXPECT_EQ(first.set, "eu");
  EXPECT_EQ(first.select, std::nullopt);
  EXPECT_EQ(first.timezone, "Europe/Paris");
  // Just the timing keys are stored here; name, report, set and timezone have their own fields.
  EXPECT_EQ(first.schedule.dump(), R"({"cron":"0 6 * * mon-fri"})");
  EXPECT_EQ(first.vars.dump(), R"({"region":"eu","n":2})");
  EXPECT_EQ(first.file, "schedules.yml");
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(entries[1].schedule.dump(), R"({"every":{"weeks":1},"at":"07:00"})");
  EXPECT_EQ(entries[1].line, 8u);
}

TEST(ScheduleRead, ReportsEachProblemAtTheEntryLine) {
  const Project project = sample_project();
  diag::Diagnostics diagnostics;
  const auto file = parse("schedules.yml", R"(- report: daily
  cron: "@daily"
- name: 9lives
  report: daily
  cron: "@daily"
- name: v
  report: daily
  vars: [a]
  cron: "@daily"
  color: blue
- name: both
  report: daily
  select: sales
  set: x
  cron: "@daily"
- name: nothing
  cron: "@daily"
- name: ghost
  report: nosuch
  cron: "@daily"
- name: noset
  report: monthly
  set: apac
  cron: "@daily"
- name: empty_sel
  select: "tag:none"
  cron: "@daily"
- name: amb
  select: m
  cron: "@daily"
- name: unknown_sel
  select: nowhere
  every: {days: 1}
- name: tz
  report: daily
  cron: "@daily"
  timezone: Mars/Base
- name: two
  report: daily
  cron: "@daily"
  rrule: "FREQ=DAILY"
)");
  const auto entries = read({file}, project, fake_timezone(diagnostics), diagnostics);
  EXPECT_TRUE(entries.empty()) << names(entries).front();
  // Within an entry the order follows EntryReader::read(). For `both` the two combination errors
  // come before the lookup of Set `x`; its selector `sales` resolves and adds nothing.
  const std::vector<Finding> expected = {
      {"invalid-schedule", 1, "every schedule needs a `name`"},
      {"invalid-schedule", 3, "schedule name `9lives` must be letters, digits and `_`, not starting with a digit"},
      {"invalid-schedule", 6, "schedule `v`: `vars` must be a map"},
      {"invalid-schedule", 6, "unknown schedule key `color`"},
      {"invalid-schedule", 11, "use either `select:` or `report:`, not both"},
      {"invalid-schedule", 11, "`set:` only applies with `report:`"},
      {"selector-matches-nothing", 11, "report `daily` has no Set `x`"},
      {"invalid-schedule", 16, "schedule `nothing` needs `report:` (optionally with `set:`) or `select:`"},
      {"selector-matches-nothing", 18, "report `nosuch` doesn't exist"},
      {"selector-matches-nothing", 21, "report `monthly` has no Set `apac`"},
      {"selector-matches-nothing", 25, "selector `tag:none` matches no report"},
      {"ambiguous-selector", 28,
       "\"m\" matches more than one location \u2014 use the dotted form to disambiguate:\n"
       "  finance.m   (reports/finance/m/)\n"
       "  sales.m     (reports/sales/m/)"},
      {"selector-matches-nothing", 31, "selector `nowhere` matches no report name, tag or folder"},
      {"invalid-timezone", 34, "schedule `tz`: `timezone`: bad"},
      {"invalid-schedule", 38,
       "a schedule needs exactly one of `cron`, `every` or `rrule`, found `cron` and `rrule`"},
  };
  EXPECT_EQ(findings(diagnostics), expected);
}

// The entry has no other problem, so it stays in the result, unlike `v` above, which is dropped
// for its bad vars.
TEST(ScheduleRead, UnknownKeyKeepsTheEntry) {
  const Project project = sample_project();
  diag::Diagnostics diagnostics;
  const auto file = parse("s.yml", "- name: a\n  report: daily\n  cron: '@daily'\n  colour: red\n");
  const auto entries = read({file}, project, fake_timezone(diagnostics), diagnostics);
  EXPECT_EQ(names(entries), std::vector<std::string>{"a"});
  EXPECT_EQ(findings(diagnostics),
            (std::vector<Finding>{{"invalid-schedule", 1, "unknown schedule key `colour`"}}));
}

// `a` is used three times: at schedules.yml:1, more/s.yml:1 and more/s.yml:4. The second use cites
// the first, the third cites the second, and only the first is kept. Both files go through one
// read() call, which is what carries the name across.
TEST(ScheduleRead, DuplicateNameCitesTheLatestEarlierPlace) {
  const Project project = sample_project();
  diag::Diagnostics diagnostics;
  const auto one = parse("schedules.yml", "- name: a\n  report: daily\n  cron: '@daily'\n");
  const auto two = parse("more/s.yml",
                         "- name: a\n  report: daily\n  cron: '@daily'\n- name: a\n  report: weekly\n  cron: '@daily'\n");
  const auto entries = read({one, two}, project, fake_timezone(diagnostics), diagnostics);
  EXPECT_EQ(names(entries), std::vector<std::string>{"a"});
  const std::vector<Finding> expected = {
      {"duplicate-schedule-name", 1,
       "schedule `a` is already declared at schedules.yml:1; schedule names must be unique"},
      {"duplicate-schedule-name", 4,
       "schedule `a` is already declared at more/s.yml:1; schedule names must be unique"},
  };
  EXPECT_EQ(findings(diagnostics), expected);
  // The finding belongs to the later file, while its message names the earlier one.
  EXPECT_EQ(diagnostics.begin()->file, std::filesystem::path("more/s.yml"));
}

// The reports stand in the order daily, monthly, weekly. `all_sales` and `by_two_terms` reach
// daily and weekly, `eu_only` a single binding of monthly, and `monthly_all` both of them.
TEST(ScheduleApply, AttachesNamesInScheduleOrder) {
  Project project = sample_project();
  diag::Diagnostics diagnostics;
  const auto file = parse("schedules.yml", R"(- name: all_sales
  select: sales
  cron: "@daily"
- name: eu_only
  report: monthly
  set: eu
  cron: "@daily"
- name: monthly_all
  report: monthly
  cron: "@monthly"
- name: by_two_terms
  select: "weekly, sales"
  cron: "@weekly"
)");
  // apply() works from project.schedules, so the entries must be stored before the call.
  project.schedules = read({file}, project, fake_timezone(diagnostics), diagnostics);
  ASSERT_TRUE(diagnostics.is_empty());
  apply(project);
  using Names = std::vector<std::string>;
  EXPECT_EQ(project.reports[0].bindings[0].schedules, (Names{"all_sales", "by_two_terms"}));
  EXPECT_EQ(project.reports[1].bindings[0].schedules, (Names{"eu_only", "monthly_all"}));
  EXPECT_EQ(project.reports[1].bindings[1].schedules, (Names{"monthly_all"}));
  // weekly fits both terms of `weekly, sales`, by name and by folder, yet the schedule is listed
  // once.
  EXPECT_EQ(project.reports[2].bindings[0].schedules, (Names{"all_sales", "by_two_terms"}));
}

// Renders `{{ run.schedule }}` and `{{ var('x') }}` from the schedule's vars,
// enough to tell clashing paths from distinct ones.
std::optional<std::vector<std::string>> fake_render(const Project&, const Report&, const Binding& binding,
                                                    const ScheduleEntry& entry) {
  // Plays a schedule whose templates fail, which check_paths() must leave out of the comparison.
  if (entry.name == "broken") return std::nullopt;
  std::vector<std::string> out;
  for (const auto& destination : binding.output.destinations) {
    if (!destination.path) continue;
    std::string path = *destination.path;
    // 18 and, below, 14 are the lengths of the two placeholders; the first occurrence of each is
    // replaced.
    if (auto at = path.find("{{ run.schedule }}"); at != std::string::npos) path.replace(at, 18, entry.name);
    if (auto at = path.find("{{ var('x') }}"); at != std::string::npos) {
      path.replace(at, 14, entry.vars.value("x", std::string("none")));
    }
    out.push_back(path);
  }
  return out;
}

// One of three bindings clashes. Its schedule `broken` drops out, and the other three make three
// pairs; these share `a.csv` and `out/b.csv`, but a warning names just the first. The second
// binding gets out/s1.csv and out/s2.csv, the third x/same.csv and x/none.csv, so neither warns.
TEST(ScheduleCheckPaths, WarnsOncePerClashingPair) {
  Project project;
  Report r = report("r", {}, {std::string("eu"), std::nullopt, std::nullopt});
  auto with_paths = [](Binding binding, std::vector<std::string> paths, std::vector<std::string> schedules) {
    for (auto& p : paths) binding.output.destinations.push_back({"sftp", p, nlohmann::ordered_json::object()});
    // A destination without a path must not count as a shared one.
    binding.output.destinations.push_back({"slack", std::nullopt, nlohmann::ordered_json::object()});
    binding.schedules = std::move(schedules);
    return binding;
  };
  r.bindings[0] = with_paths(r.bindings[0], {"a.csv", "out/b.csv"}, {"s1", "s2", "s3", "broken"});
  r.bindings[1] = with_paths(r.bindings[1], {"out/{{ run.schedule }}.csv"}, {"s1", "s2"});
  r.bindings[2] = with_paths(r.bindings[2], {"x/{{ var('x') }}.csv"}, {"s1", "s3"});
  project.reports = {r};
  for (const char* name : {"s1", "s2", "s3", "broken"}) {
    ScheduleEntry entry;
    entry.name = name;
    // s3 goes without x and renders as `none`, which sets its path in the third binding apart from
    // that of s1.
    if (std::string(name) != "s3") entry.vars = {{"x", "same"}};
    project.schedules.push_back(entry);
  }
  diag::Diagnostics diagnostics;
  check_paths(project, fake_render, diagnostics);
  const char* tail = "; the second overwrites the first \u2014 put a schedule var or `run.schedule` in the path";
  const std::vector<std::string> expected = {
      std::string("schedules `s1` and `s2` both run report `r`, Set `eu`, and deliver to `a.csv`") + tail,
      std::string("schedules `s1` and `s3` both run report `r`, Set `eu`, and deliver to `a.csv`") + tail,
      std::string("schedules `s2` and `s3` both run report `r`, Set `eu`, and deliver to `a.csv`") + tail,
  };
  std::vector<std::string> messages;
  for (const auto& d : diagnostics) {
    EXPECT_EQ(d.severity, diag::Severity::Warning);
    EXPECT_EQ(d.code, "schedule-path-clash");
    EXPECT_EQ(d.file, std::filesystem::path("reports/r.yml"));
    EXPECT_EQ(d.line, std::nullopt);
    messages.push_back(d.message);
  }
  EXPECT_EQ(messages, expected);
}

// Without a Set the message has no Set part and runs straight on from the report name.
TEST(ScheduleCheckPaths, BindingWithoutSetNamesOnlyTheReport) {
  Project project;
  Report r = report("r", {}, {std::nullopt});
  r.bindings[0].output.destinations.push_back({"s3", "same.csv", nlohmann::ordered_json::object()});
  r.bindings[0].schedules = {"a", "b"};
  project.reports = {r};
  // The entries must exist under these names, since check_paths() skips a name it can't find and
  // would then have no pair to compare.
  project.schedules = {ScheduleEntry{.name = "a"}, ScheduleEntry{.name = "b"}};
  diag::Diagnostics diagnostics;
  check_paths(project, fake_render, diagnostics);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics.begin()->message,
            "schedules `a` and `b` both run report `r` and deliver to `same.csv`; the second overwrites the first "
            "\u2014 put a schedule var or `run.schedule` in the path");
}

}  // namespace
}  // namespace karvo_core::schedule
