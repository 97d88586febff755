/*
 * Checks how entries are parsed and looked up, that a reader keeps working after its source is
 * gone, and which launch settings follow from variables and terminals. The variables are built in
 * the tests, so the process's own environment plays no part.
 */
#include "karvo-core/environment/variables.h"

#include <gtest/gtest.h>

namespace karvo_core::environment {
namespace {

TEST(Variables, ReadsEntriesAsTheProcessHoldsThem) {
  const Variables variables =
      Variables::from_entries({"HOME=/home/a", "EMPTY=", "NOEQUALS", "HOME=/second", "EQ=a=b"});
  EXPECT_EQ(variables.get("HOME"), "/home/a");
  EXPECT_EQ(variables.get("EMPTY"), "");
  EXPECT_EQ(variables.non_empty("EMPTY"), std::nullopt);
  EXPECT_EQ(variables.non_empty("HOME"), "/home/a");
  EXPECT_EQ(variables.get("NOEQUALS"), std::nullopt);
  EXPECT_EQ(variables.get("EQ"), "a=b");
  EXPECT_EQ(variables.get("MISSING"), std::nullopt);
  EXPECT_EQ(variables.entries(),
            (std::vector<std::string>{"HOME=/home/a", "EMPTY=", "NOEQUALS", "HOME=/second", "EQ=a=b"}));
  EXPECT_TRUE(Variables().entries().empty());
}

TEST(Variables, ReaderOutlivesTheValue) {
  Reader reader;
  {
    const Variables variables{{"KARVO_X", "1"}};
    // The source is destroyed at the closing brace, so the lookups below work only if the reader
    // owns a share of the store.
    reader = variables.reader();
  }
  EXPECT_EQ(reader("KARVO_X"), "1");
  EXPECT_EQ(reader("KARVO_Y"), std::nullopt);
  EXPECT_EQ(no_variables()("KARVO_X"), std::nullopt);
}

TEST(LaunchSettings, FollowTheVariablesAndTheTerminals) {
  using std::chrono::milliseconds;
  // With neither variable set, the default timeout applies and interactive is "1" only when both
  // streams are terminals; the next two checks take one away each.
  const auto unset = launch_settings(Variables(), true, true);
  EXPECT_EQ(unset.handshake_timeout, milliseconds(30000));
  EXPECT_EQ(unset.interactive, "1");
  EXPECT_EQ(launch_settings(Variables(), true, false).interactive, "0");
  EXPECT_EQ(launch_settings(Variables(), false, true).interactive, "0");
  // An empty KARVO_INTERACTIVE yields no value at all, rather than falling back to what the
  // terminals say.
  const auto set = launch_settings({{"KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS", "250"}, {"KARVO_INTERACTIVE", ""}}, true, true);
  EXPECT_EQ(set.handshake_timeout, milliseconds(250));
  EXPECT_EQ(set.interactive, std::nullopt);
}

}  // namespace
}  // namespace karvo_core::environment
