/*
 * Checks the process-wide switch and list through the public masking calls. Each test first
 * creates a ScopedSecrets, which puts a known list in place and turns masking on; its destructor
 * puts back both, so whatever a test installs or switches does not reach the next one. The last
 * test masks from several threads at once against one shared list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "karvo-core/secrets/secrets.h"

namespace {

namespace secrets = karvo_core::secrets;

TEST(SecretsRegistry, MasksWithTheInstalledList) {
  const std::vector<std::string_view> environment = {"KARVO_SECRET_DB=hunter22",
                                                     "KARVO_SECRET_KEY=abc"};
  secrets::ScopedSecrets scope(environment);
  EXPECT_EQ(secrets::mask("pw=hunter22 key=abc").view(), "pw=***** key=abc");
  const std::string clean = "nothing to hide";
  EXPECT_EQ(secrets::mask(clean).view().data(), clean.data());
  EXPECT_EQ(secrets::mask_json(nlohmann::ordered_json{{"pw", "hunter22"}}).dump(),
            R"({"pw":"*****"})");
}

// The scope starts with an empty list, so the first text passes unmasked. install then replaces
// the list inside the scope, and the scope's end discards it again.
TEST(SecretsRegistry, InstallsTheListTheEntryPointRead) {
  const std::vector<std::string_view> none;
  secrets::ScopedSecrets scope(none);
  EXPECT_EQ(secrets::mask("pw=hunter22").view(), "pw=hunter22");
  const std::vector<std::string> environment = {"PATH=/usr/bin", "KARVO_SECRET_DB=hunter22"};
  secrets::install(environment);
  EXPECT_EQ(secrets::mask("pw=hunter22 path=/usr/bin").view(), "pw=***** path=/usr/bin");
}

TEST(SecretsRegistry, SwitchedOffLeavesTextsAlone) {
  const std::vector<std::string_view> environment = {"KARVO_SECRET_DB=hunter22"};
  secrets::ScopedSecrets scope(environment);
  secrets::set_enabled(false);
  EXPECT_FALSE(secrets::is_enabled());
  EXPECT_EQ(secrets::mask("pw=hunter22").view(), "pw=hunter22");
  EXPECT_EQ(secrets::mask_json(nlohmann::ordered_json("hunter22")), "hunter22");
  // The switch leaves the list in place, so masking works again without another install.
  secrets::set_enabled(true);
  EXPECT_EQ(secrets::mask("pw=hunter22").view(), "pw=*****");
}

TEST(SecretsRegistry, ScopesRestoreTheEarlierState) {
  const std::vector<std::string_view> outer_env = {"KARVO_SECRET_A=outer-secret"};
  const std::vector<std::string_view> inner_env = {"KARVO_SECRET_A=inner-secret"};
  const bool enabled_before = secrets::is_enabled();
  {
    secrets::ScopedSecrets outer(outer_env);
    secrets::set_enabled(false);
    {
      // The inner scope saves "off" together with the outer list and turns masking on. When it
      // ends, both come back: masking is off until the test enables it, and then outer-secret is
      // masked again instead of inner-secret.
      secrets::ScopedSecrets inner(inner_env);
      EXPECT_TRUE(secrets::is_enabled());
      EXPECT_EQ(secrets::mask("outer-secret inner-secret").view(), "outer-secret *****");
    }
    EXPECT_FALSE(secrets::is_enabled());
    secrets::set_enabled(true);
    EXPECT_EQ(secrets::mask("outer-secret inner-secret").view(), "***** inner-secret");
  }
  EXPECT_EQ(secrets::is_enabled(), enabled_before);
}

TEST(SecretsRegistry, MasksFromManyThreads) {
  const std::vector<std::string_view> environment = {"KARVO_SECRET_DB=hunter22"};
  secrets::ScopedSecrets scope(environment);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // One counter per thread, so the threads write to separate elements and need no lock.
  std::vector<int> failures(kThreads, 0);
  {
    // The jthreads join when this block ends, so the counters are final before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures, t] {
        for (int i = 0; i < kLines; ++i) {
          // The temporary argument lives to the end of the whole expression, and str() gives an
          // owned string, so no view outlives its text.
          if (secrets::mask("line hunter22 " + std::to_string(i)).str() !=
              "line ***** " + std::to_string(i)) {
            ++failures[static_cast<std::size_t>(t)];
          }
        }
      });
    }
  }
  for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
