/*
 * Checks how `classify` turns the outcomes of a compile run into diagnostics and how
 * `summary_line` words its counts. The tests fill a `RunSummary` by hand, so no project or
 * database is involved, and they compare rendered text, which pins severity, code and message
 * together.
 */
#include "karvo-cli/validate/validate.h"

#include <gtest/gtest.h>

namespace karvo::validate {
namespace {

namespace run = karvo_core::run;

// The report name is fixed, so cases differ by Set and error text; `std::nullopt` leads to a
// message without the Set part.
run::BindingOutcome failed(std::optional<std::string> set, std::string error) {
  run::BindingOutcome outcome;
  outcome.report = "sales";
  outcome.set = std::move(set);
  outcome.status = run::Status::Error;
  outcome.error = std::move(error);
  return outcome;
}

TEST(Classify, TellsBindingsThatNeedTheDatabaseFromBrokenOnes) {
  run::RunSummary summary;
  summary.outcomes.push_back(failed("eu", "a.sql:3: run_query() failed: no session"));
  summary.outcomes.push_back(failed(std::nullopt, "a.sql:1: `columns('t')` failed: no session"));
  // Mentions `columns` but lacks the closing backtick and the `failed:` of the case above, so it
  // must stay an error and not become a warning.
  summary.outcomes.push_back(failed("us", "a.sql:1: `columns('t') is odd"));
  summary.outcomes.push_back(failed(std::nullopt, "a.sql:2: unknown variable `x`"));
  // A successful dry run adds no diagnostic: five outcomes go in, four texts come out.
  run::BindingOutcome fine;
  fine.report = "ok";
  fine.status = run::Status::DryRun;
  summary.outcomes.push_back(fine);
  karvo_core::diag::Diagnostics diagnostics;
  classify(summary, diagnostics);
  std::vector<std::string> texts;
  for (const auto& diagnostic : diagnostics) texts.push_back(karvo_core::diag::to_text(diagnostic));
  const std::vector<std::string> expected = {
      "warning[compile-needs-run]: report `sales`, Set `eu` queries the database while rendering and can only be "
      "checked by `karvo run`: a.sql:3: run_query() failed: no session",
      "warning[compile-needs-run]: report `sales` queries the database while rendering and can only be checked by "
      "`karvo run`: a.sql:1: `columns('t')` failed: no session",
      "error[compile-failed]: report `sales`, Set `us` doesn't compile: a.sql:1: `columns('t') is odd",
      "error[compile-failed]: report `sales` doesn't compile: a.sql:2: unknown variable `x`",
  };
  EXPECT_EQ(texts, expected);
}

TEST(Classify, RunLevelErrorIsAnInvalidSelector) {
  run::RunSummary summary;
  summary.error = "selector `x` matches no report";
  karvo_core::diag::Diagnostics diagnostics;
  classify(summary, diagnostics);
  // ASSERT stops the test here, because dereferencing `begin()` below needs an element.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(karvo_core::diag::to_text(*diagnostics.begin()), "error[invalid-selector]: selector `x` matches no report");
}

TEST(SummaryLine, CountsWithPlurals) {
  EXPECT_EQ(summary_line(false, 0, 1), "Validation passed: 0 errors, 1 warning");
  EXPECT_EQ(summary_line(true, 1, 2), "Validation failed: 1 error, 2 warnings");
}

}  // namespace
}  // namespace karvo::validate
