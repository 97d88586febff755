/*
 * Checks the order in which `run_timezone` chooses: an empty variable counts as unset, while an
 * empty option is returned as it is and hides the variable.
 */
#include "karvo-cli/steps/steps.h"

#include <gtest/gtest.h>

namespace karvo::steps {
namespace {

TEST(RunTimezone, TakesTheOptionThenANonEmptyVariable) {
  ProcessEnvironment environment;
  cli::ProjectArgs args;
  EXPECT_EQ(run_timezone(args, environment), std::nullopt);
  environment.timezone = "";
  EXPECT_EQ(run_timezone(args, environment), std::nullopt);
  environment.timezone = "UTC";
  EXPECT_EQ(run_timezone(args, environment), "UTC");
  args.timezone = "";
  EXPECT_EQ(run_timezone(args, environment), "");
}

}  // namespace
}  // namespace karvo::steps
