// A whole project as a team would keep it: folders with their settings,
// reports with Sets, outputs and destinations, plugins declared in two
// files, macros and lookups. It must load cleanly into the Bindings the
// precedence rules give.
#include <gtest/gtest.h>

#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {

// Returns a reference into `project.reports`, so it lives only as long as the project. ADD_FAILURE
// marks the test failed without leaving the function, so an unknown name falls through to
// `front()`. That call needs a non-empty list, which the test's size check on `reports` guarantees
// beforehand.
const Report& report_named(const Project& project, std::string_view name) {
  for (const Report& report : project.reports) {
    if (report.name == name) return report;
  }
  ADD_FAILURE() << "no report " << name;
  return project.reports.front();
}

TEST(RealisticProject, LoadsIntoBindingsCleanly) {
  // Pairs of project-relative path and content. The SQL forms a chain without a cycle: `totals`
  // refs `orders`, and `orders` refs the lookup `codes`, so the `ref()` checks have nothing to
  // report. `load` takes its `now` from the macro file instead.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"karvo_project.yml",
       "name: acme\ndefault_profile: warehouse\ntimezone: UTC\nvars: {region: all, currency: EUR}\n"
       "format_options:\n  csv: {delimiter: ';'}\n"
       "plugins:\n  - postgres: '>=0.1'\n  - csv\n  - xlsx\n"
       "reports:\n  +tags: [acme]\n  finance:\n    +tags: [money]\n    +timezone: Europe/Berlin\n"
       "    +vars: {currency: USD}\n    +output:\n      destination: {profile: drop, path: "
       "'finance/'}\n"
       "  ops:\n    +profile: replica\n"},
      {"profiles.yml",
       "sources:\n  warehouse: {target: dev, targets: {dev: {type: postgres}, prod: {type: "
       "postgres}}}\n"
       "  replica: {target: dev, targets: {dev: {type: postgres}}}\n"
       "destinations:\n  drop: {target: dev, targets: {dev: {type: sftp}}}\n"
       "  archive: {target: dev, targets: {dev: {type: local}}}\n"},
      {"dependencies.yml",
       "plugins:\n  - postgres: '<1'\n  - {name: sftp, github: acme/karvo-sftp}\n"},
      {"sets.yml", "eu: {vars: {region: eu}}\nus: {vars: {region: us}, profile: replica}\n"},
      {"schedules.yml", "- name: nightly\n  report: daily\n  cron: '0 6 * * *'\n"},
      {"reports/finance/daily/daily.yml",
       "queries:\n  - orders\n  - query: totals\n    tab_name: Totals\nsets:\n  - eu\n  - name: "
       "us\n    exclude: "
       "[totals]\n  - name: audit\n    output: {format: xlsx, template: {file: audit.xlsx, "
       "bindings: [{sheet: Data, "
       "query: orders, anchor: A2}]}}\ndefault_set: eu\n"},
      {"reports/finance/daily/settings.yml", "tags: [daily]\nvars: {window: 1}\n"},
      {"reports/ops/load/load.yml",
       "name: load_check\nqueries: [load]\noutput:\n  format: xlsx\n"
       "  destination: [{profile: archive, path: out/}]\n"},
      {"reports/orders.sql",
       "select * from {{ ref('codes') }} where region = '{{ var(\"region\") }}'\n"},
      {"reports/totals.sql", "select count(*) from ({{ ref('orders') }}) o\n"},
      {"reports/load.sql", "select {{ util.now() }}\n"},
      {"macros/util.sql", "{% macro now() %}now(){% endmacro %}\n"},
      {"lookups/codes.csv", "code,label\na,Alpha\n"},
      {"templates/audit.xlsx", ""},
  };
  auto tree = testing::TestTree::create();
  ASSERT_TRUE(tree);
  tree->write_all(files);
  LoadOptions options;
  // None of the files above creates `no-home`, so the load finds no settings of the machine's user
  // there.
  options.environment.home = tree->root() / "no-home";
  const LoadResult result = load(tree->root(), options);
  // The project must be present although one error is expected below: an unreadable template
  // doesn't make the load withhold its result.
  ASSERT_TRUE(result.project);
  // The empty workbook stands in for a template; only its reading fails.
  const auto found = testing::texts(result.diagnostics);
  ASSERT_EQ(found.size(), 1u);
  // `rfind` with position 0 tests for a prefix. The text after the last colon is the workbook
  // reader's own reason and isn't compared.
  EXPECT_EQ(
      found[0].rfind(
          "error[invalid-template]: reports/finance/daily/daily.yml: report `daily`: can't read "
          "template `audit.xlsx`: ",
          0),
      0u);
  const Project& project = *result.project;
  ASSERT_EQ(project.reports.size(), 2u);

  const Report& daily = report_named(project, "daily");
  // Tags add up from the outside in: `acme` from the top of `reports:`, `money` from `finance`,
  // `daily` from the report folder's settings.yml.
  EXPECT_EQ(daily.tags, (std::vector<std::string>{"acme", "money", "daily"}));
  EXPECT_EQ(daily.timezone, "Europe/Berlin");
  EXPECT_EQ(daily.default_set, "eu");
  ASSERT_EQ(daily.bindings.size(), 3u);
  const Binding& eu = *daily.binding("eu");
  // The dump compares order as well as values. The project gives region `all` and currency `EUR`,
  // `finance` turns the currency into `USD`, settings.yml appends `window`, and the Set turns the
  // region into `eu`. Replaced names keep their first place.
  EXPECT_EQ(eu.vars.dump(), R"({"region":"eu","currency":"USD","window":1})");
  // Neither the Set, the report nor its folder names a profile, so the project's `default_profile`
  // applies.
  EXPECT_EQ(eu.profile, "warehouse");
  EXPECT_EQ(eu.output.format, "csv");
  EXPECT_EQ(eu.output.options.dump(), R"({"delimiter":";"})");
  ASSERT_EQ(eu.output.destinations.size(), 1u);
  EXPECT_EQ(eu.output.destinations[0].profile, "drop");
  EXPECT_EQ(eu.queries.size(), 2u);
  const Binding& us = *daily.binding("us");
  // The profile in the `us` entry of sets.yml wins over `default_profile`.
  EXPECT_EQ(us.profile, "replica");
  EXPECT_EQ(us.queries.size(), 1u);
  const Binding& audit = *daily.binding("audit");
  EXPECT_EQ(audit.output.format, "xlsx");
  // Changing the format to xlsx leaves the csv delimiter behind, while the destination inherited
  // from `finance` survives.
  EXPECT_EQ(audit.output.options.dump(), "{}");
  EXPECT_EQ(audit.output.destinations.size(), 1u);
  ASSERT_TRUE(audit.output.template_);
  EXPECT_EQ(audit.queries.at(1).tab_name, "Totals");

  const Report& load_check = report_named(project, "load_check");
  // `load_check` has no Sets, so its one Binding is at index 0. Its profile comes from the `ops`
  // folder.
  EXPECT_EQ(load_check.bindings.at(0).profile, "replica");
  EXPECT_EQ(load_check.bindings.at(0).output.destinations.at(0).path, "out/");

  ASSERT_EQ(project.plugins.size(), 4u);
  EXPECT_EQ(project.plugins[1].name, "postgres");
  // Both files declare postgres, and their requirements are joined in the order in which `files`
  // lists them.
  EXPECT_EQ(project.plugins[1].version, ">=0.1, <1");
  EXPECT_EQ(project.plugins[1].files,
            (std::vector<std::string>{"karvo_project.yml", "dependencies.yml"}));
  EXPECT_EQ(project.plugins[2].source.lock_key(), "github:acme/karvo-sftp");
  EXPECT_FALSE(project.plugin_conflict);
  std::vector<std::string> uses;
  for (const PluginUse& use : project.plugin_uses) uses.push_back(use.name);
  // Each plugin appears once however many Bindings use it. The `local` type behind `archive` adds
  // no entry, though `load_check` writes there.
  EXPECT_EQ(uses, (std::vector<std::string>{"postgres", "sftp", "csv", "xlsx"}));
}

}  // namespace
}  // namespace karvo_core::project
