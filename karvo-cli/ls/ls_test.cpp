/*
 * Checks `list` end to end on small project folders written to a temporary directory, and `select`
 * with `table` on a Project built in memory. The folder tests write their files through Tree,
 * whose own `list` points the arguments at that folder, then check the output, error text and
 * status that come back. kProject is the input several of them share, so a change to it shifts
 * their expected tables and messages. The in-memory test covers a schedule that exists but that no
 * Binding runs.
 */
#include "karvo-cli/ls/ls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo::ls {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// A project folder written from (path, text) pairs, removed afterwards.
struct Tree {
  // Owns the folder, so a Tree must stay alive while `list` reads from it.
  karvo::TempDir dir;

  static Tree write(const Files& files) {
    auto dir = karvo::TempDir::create();
    EXPECT_TRUE(dir);
    for (const auto& [rel, text] : files) {
      const fs::path path = dir->path() / rel;
      fs::create_directories(path.parent_path());
      // The stream is a temporary, closed at the end of this statement, so the text is on disk
      // before a test loads the project.
      std::ofstream(path, std::ios::binary) << text;
    }
    return Tree{std::move(*dir)};
  }

  // Takes the arguments by value: the folder is set on a copy, and the const case tables can be
  // passed as they are.
  Listing list(cli::LsArgs args) const {
    args.project_dir = dir.path();
    return ls::list(args, karvo_core::project::Environment{});
  }
};

// `sales` has two Sets and two destinations, one of them without a path; the accented report has
// no Set and no output block, which shows the placeholders and the default format. Its name takes
// five bytes but three characters, so padding by bytes would misalign its row. The `idle` schedule
// names a Set that `sales` does not declare.
const Files kProject = {
    {"karvo_project.yml", "name: demo\ndefault_profile: wh\n"},
    {"reports/sales/r.yml",
     "queries: [a]\nsets:\n  - {name: eu}\n  - {name: us}\n"
     "output:\n  format: csv\n  destination:\n    - {profile: bucket, path: in/}\n    - {profile: team}\n"},
    {"reports/\u00e9t\u00e9/r.yml", "queries: [b]\n"},
    {"reports/a.sql", "select 1"},
    {"reports/b.sql", "select 2"},
    {"schedules.yml", "- name: nightly\n  report: sales\n  set: eu\n  cron: \"0 6 * * *\"\n"
                      "- name: idle\n  report: sales\n  set: nowhere\n  cron: \"0 6 * * *\"\n"},
};

// Fills only the positional words, the Set and the schedule; a test that needs `select` or JSON
// output sets that field itself.
cli::LsArgs args_with(std::vector<std::string> selector, std::optional<std::string> set = std::nullopt,
                      std::optional<std::string> schedule = std::nullopt) {
  cli::LsArgs args;
  args.selector = std::move(selector);
  args.set = std::move(set);
  args.schedule = std::move(schedule);
  return args;
}

// The accented name is padded with five spaces: three characters of name fill a column six wide
// (REPORT), plus the gap of two. Naming the Set `all` keeps the report without Sets, while naming
// `us` or `eu` drops it, even when the selector asks for it.
TEST(Ls, ListsTheSelectedBindingsInATable) {
  const Tree tree = Tree::write(kProject);
  const std::string header = "REPORT  SET  FORMAT  DESTINATIONS\n";
  const struct {
    const char* name;
    cli::LsArgs args;
    std::string expected;
  } cases[] = {
      {"every report", args_with({}),
       "REPORT  SET  FORMAT  DESTINATIONS\n"
       "sales   eu   csv     bucket:in/, team\n"
       "sales   us   csv     bucket:in/, team\n"
       "\u00e9t\u00e9     -    csv     -\n"},
      {"set all", args_with({}, "all"),
       "REPORT  SET  FORMAT  DESTINATIONS\n"
       "sales   eu   csv     bucket:in/, team\n"
       "sales   us   csv     bucket:in/, team\n"
       "\u00e9t\u00e9     -    csv     -\n"},
      {"one set", args_with({}, "us"), "REPORT  SET  FORMAT  DESTINATIONS\nsales   us   csv     bucket:in/, team\n"},
      {"selector words joined", args_with({"\u00e9t\u00e9,", "sales"}, "eu"),
       "REPORT  SET  FORMAT  DESTINATIONS\nsales   eu   csv     bucket:in/, team\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing listing = tree.list(c.args);
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.out, c.expected);
  }
}

TEST(Ls, RefusesSelectionsThatMatchNothing) {
  const Tree tree = Tree::write(kProject);
  cli::LsArgs select;
  // This goes in through the `select` field, not the positional words that args_with fills.
  select.select = {"nope"};
  // The unknown schedule's message offers `nightly` alone, although schedules.yml also has `idle`,
  // whose Set matches no Binding. The words `,` and `;` are joined with a space before they are
  // quoted, hence `, ;`.
  const struct {
    const char* name;
    cli::LsArgs args;
    std::string expected;
  } cases[] = {
      {"unknown schedule", args_with({}, std::nullopt, "weekly"), "error: no schedule `weekly`; valid names: nightly\n"},
      {"unknown term", select, "error: selector `nope` matches no report name, tag or folder\n"},
      {"only separators", args_with({",", ";"}), "error: selector `, ;` matches no report\n"},
      {"set nobody declares", args_with({"sales"}, "asia"), "error: no selected report declares Set `asia`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing listing = tree.list(c.args);
    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.out, "");
    EXPECT_EQ(listing.err, c.expected);
  }
}

// With nothing to select, a plain listing is just the header, but asking for Set `all` is an
// error: `all` needs at least one selected report.
TEST(Ls, ProjectWithoutReports) {
  const Tree tree = Tree::write({{"karvo_project.yml", "name: demo\n"}});
  EXPECT_EQ(tree.list(args_with({})).out, "REPORT  SET  FORMAT  DESTINATIONS\n");
  const Listing all = tree.list(args_with({}, "all"));
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, "error: no selected report declares Set `all`\n");
}

TEST(Ls, WithoutAProjectPrintsTheLoadErrors) {
  const Tree tree = Tree::write({});
  const Listing listing = tree.list(args_with({}));
  EXPECT_EQ(listing.status, 1);
  EXPECT_EQ(listing.out, "");
  EXPECT_TRUE(listing.err.starts_with("error[")) << listing.err;
  EXPECT_TRUE(listing.err.ends_with("\n"));
}

TEST(Ls, JsonHoldsOnlyTheSelectionAndMasksSecrets) {
  // The secret's value equals the profile name `bucket`, so it would show up in the destinations
  // of `sales` unless masked.
  const std::string_view environment[] = {"KARVO_SECRET_BUCKET=bucket"};
  karvo_core::secrets::ScopedSecrets secrets(environment);
  const Tree tree = Tree::write(kProject);
  cli::LsArgs args = args_with({"sales"}, "eu");
  args.output = cli::LsOutput::Json;
  const Listing listing = tree.list(args);
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(listing.out.ends_with("}\n"));
  const auto document = nlohmann::json::parse(listing.out);
  EXPECT_EQ(document["reports"].size(), 1u) << listing.out;
  // `nightly` runs exactly this Binding, yet the array stays empty because only the `--schedule`
  // option fills it.
  EXPECT_TRUE(document["schedules"].empty()) << listing.out;
  EXPECT_EQ(listing.out.find("bucket"), std::string::npos);
  const Listing text = tree.list(args_with({"sales"}, "eu"));
  // The table is laid out in the last column as `bucket:in/, team`, so the shorter mask moves no
  // other column.
  EXPECT_EQ(text.out, "REPORT  SET  FORMAT  DESTINATIONS\nsales   eu   csv     *****:in/, team\n");
}

// Schedules decide alone: Sets and selectors play no part.
TEST(LsSelect, PicksTheBindingsAScheduleRuns) {
  namespace project = karvo_core::project;
  project::Project built;
  // No Binding below lists `idle`, so it is a valid name that selects nothing.
  built.schedules = {project::ScheduleEntry{.name = "nightly"}, project::ScheduleEntry{.name = "idle"}};
  project::Report sales;
  sales.name = "sales";
  sales.bindings.resize(2);
  sales.bindings[0].set = "eu";
  sales.bindings[0].schedules = {"nightly"};
  sales.bindings[1].set = "us";
  project::Report other;
  other.name = "other";
  other.bindings.resize(1);
  // The reports are copied here, so the selection must point into `built`, not at the local
  // `sales`.
  built.reports = {sales, other};

  auto nightly = select(built, args_with({}, std::nullopt, "nightly"));
  ASSERT_TRUE(nightly);
  EXPECT_EQ(nightly->schedules, std::vector<std::string>{"nightly"});
  ASSERT_EQ(nightly->reports.size(), 1u);
  EXPECT_EQ(nightly->reports[0].report->name, "sales");
  // Compares addresses: a Selection borrows its Bindings from the Project, which must therefore
  // outlive it.
  EXPECT_EQ(nightly->reports[0].bindings, std::vector<const project::Binding*>{&built.reports[0].bindings[0]});
  EXPECT_EQ(table(*nightly), "REPORT  SET  FORMAT  DESTINATIONS\nsales   eu   csv     -\n");

  // A known schedule without Bindings succeeds with an empty selection; only an unknown name is an
  // error.
  auto idle = select(built, args_with({}, std::nullopt, "idle"));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->reports.empty());
  EXPECT_EQ(table(*idle), "REPORT  SET  FORMAT  DESTINATIONS\n");

  auto unknown = select(built, args_with({}, std::nullopt, "weekly"));
  ASSERT_FALSE(unknown);
  // Both names are offered here, since the message lists the Project's schedule entries whether or
  // not a Binding runs them.
  EXPECT_EQ(unknown.error(), "no schedule `weekly`; valid names: nightly, idle");
}

}  // namespace
}  // namespace karvo::ls
