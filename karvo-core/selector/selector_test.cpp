/*
 * Checks how selector texts turn into reports or into error messages, using small projects built
 * in memory. Most cases share one sample project whose names, tags and folders overlap on purpose,
 * so that the order of the rules decides the outcome. Results are reduced to report names and
 * compared in order; failures are checked through the message text and, in two tests, the error's
 * type as well.
 */
#include "karvo-core/selector/selector.h"

#include <gtest/gtest.h>

namespace karvo_core::selector {
namespace {

using project::Project;
using project::Report;

// An empty folder stands for a report that lies directly in reports/.
Report make_report(std::string name, std::vector<std::string> folder, std::vector<std::string> tags = {}) {
  Report report;
  report.name = std::move(name);
  report.folder = std::move(folder);
  report.tags = std::move(tags);
  return report;
}

// Reports sorted by name, as the load leaves them.
Project sample_project() {
  // The overlaps matter to the tests: eu is a report and a tag, sales a report and a folder,
  // monthly the last segment of two folders, and weekly a folder without reports. Changing one of
  // them changes what several cases prove.
  Project project;
  project.reports = {
      make_report("a", {}, {"nightly"}),
      make_report("b", {"sales"}, {"nightly", "eu"}),
      make_report("costs", {"finance", "monthly"}),
      make_report("deep", {"sales", "monthly", "east"}),
      make_report("eu", {"sales", "monthly"}, {"nightly"}),
      make_report("sales", {}, {}),
  };
  project.report_folders = {{"finance"}, {"finance", "monthly"}, {"sales"}, {"sales", "monthly"},
                            {"sales", "monthly", "east"}, {"sales", "weekly"}};
  return project;
}

std::vector<std::string> names(const std::vector<const Report*>& reports) {
  std::vector<std::string> out;
  for (const Report* report : reports) out.push_back(report->name);
  return out;
}

// "sales" gives just the report of that name, although b, deep and eu lie below the folder sales.
// In "tag:nightly;a;sales.monthly" both a and eu are reached twice and listed once.
TEST(SelectorResolve, SelectsByEachRule) {
  const Project project = sample_project();
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty text", "", {}},
      {"only separators", " ,;\t,, \u3000", {}},
      {"tag prefix", "tag:nightly", {"a", "b", "eu"}},
      {"tag prefix without match", "tag:weekly", {}},
      {"report name", "b", {"b"}},
      {"name wins over tag", "eu", {"eu"}},
      {"name wins over folder", "sales", {"sales"}},
      {"dotted folder and below", "sales.monthly", {"deep", "eu"}},
      {"dotted folder without reports", "sales.nosuch", {}},
      {"dotted folder with empty piece", "sales..monthly", {}},
      {"unique last segment", "east", {"deep"}},
      {"folder without reports", "weekly", {}},
      {"terms come back in project order", "eu b a", {"a", "b", "eu"}},
      {"separators mixed", "a,b;  eu", {"a", "b", "eu"}},
      {"report reached twice is listed once", "tag:nightly;a;sales.monthly", {"a", "b", "deep", "eu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = resolve(project, c.text);
    // Must be an ASSERT, because the next line dereferences the result; a failure therefore also
    // skips the remaining rows.
    ASSERT_TRUE(result) << text(result.error());
    EXPECT_EQ(names(*result), c.expected);
  }
}

// r1 lies in the folder nightly, but r2 carries the tag, and the tag rule returns before folders
// are looked at.
TEST(SelectorResolve, TagHidesFolderOfTheSameName) {
  Project project;
  project.reports = {make_report("r1", {"x", "nightly"}), make_report("r2", {}, {"nightly"})};
  project.report_folders = {{"x"}, {"x", "nightly"}};
  auto result = resolve(project, "nightly");
  ASSERT_TRUE(result);
  EXPECT_EQ(names(*result), std::vector<std::string>{"r2"});
}

TEST(SelectorResolve, ReportDirectlyInReportsIsNoFolderMatch) {
  Project project;
  project.reports = {make_report("top", {})};
  // The root folder itself is not listed, so "reports" is not a term that selects everything.
  project.report_folders = {};
  auto result = resolve(project, "reports");
  ASSERT_FALSE(result);
  EXPECT_EQ(text(result.error()), "selector `reports` matches no report name, tag or folder");
}

TEST(SelectorResolve, UnknownTermFailsTheWholeCall) {
  const Project project = sample_project();
  // The term a matches on its own, yet the error for nosuch replaces the whole result and b is not
  // tried.
  auto result = resolve(project, "a nosuch b");
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<NoMatch>(result.error()));
  EXPECT_EQ(text(result.error()), "selector `nosuch` matches no report name, tag or folder");
}

TEST(SelectorResolve, AmbiguousFolderListsCandidatesAligned) {
  const Project project = sample_project();
  auto result = resolve(project, "a monthly");
  ASSERT_FALSE(result);
  // get_if returns null when the error is the other alternative, hence the check before it is
  // dereferenced.
  const auto* ambiguous = std::get_if<Ambiguous>(&result.error());
  ASSERT_NE(ambiguous, nullptr);
  EXPECT_EQ(ambiguous->candidates,
            (std::vector<std::vector<std::string>>{{"finance", "monthly"}, {"sales", "monthly"}}));
  EXPECT_EQ(text(result.error()),
            "\"monthly\" matches more than one location \u2014 use the dotted form to disambiguate:\n"
            "  finance.monthly   (reports/finance/monthly/)\n"
            "  sales.monthly     (reports/sales/monthly/)");
}

TEST(SelectorResolve, AmbiguousWidthCountsBytesAndPadsCharacters) {
  Project project;
  // Folders are enough here: ambiguity is found without any report. In the expected text the split
  // literals separate the computed padding from the fixed three blanks.
  project.report_folders = {{"\u00e9t\u00e9", "q"}, {"ab", "q"}};
  auto result = resolve(project, "q");
  ASSERT_FALSE(result);
  // "été.q" is 7 bytes but 5 characters: it gets two blanks, "ab.q" three.
  EXPECT_EQ(text(result.error()),
            "\"q\" matches more than one location \u2014 use the dotted form to disambiguate:\n"
            "  \u00e9t\u00e9.q  " "   (reports/\u00e9t\u00e9/q/)\n"
            "  ab.q   " "   (reports/ab/q/)");
}

}  // namespace
}  // namespace karvo_core::selector
