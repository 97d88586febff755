/*
 * Checks how `ProcessEnvironment::from` turns name/value pairs and two flags into the settings the
 * commands read. The first call sets every variable the test looks at and follows each into its
 * field. The second passes no variables at all, to show which fields stay none and which get a
 * default. Empty values aren't all treated alike: an empty `NO_COLOR` is kept, while an empty
 * `GITHUB_TOKEN` or `SCOOP_GLOBAL` becomes none.
 */
#include "karvo-cli/steps/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace karvo::steps {
namespace {

TEST(ProcessEnvironment, TakesEveryValueFromTheVariables) {
  using std::chrono::milliseconds;
  const ProcessEnvironment environment =
      ProcessEnvironment::from({{"NO_COLOR", ""},
                                {"KARVO_LOG_MAX_LINES", "5"},
                                {"KARVO_TIMEZONE", "UTC"},
                                {"KARVO_RUN_DATE", "2026-01-31"},
                                {"KARVO_TARGET_PATH", "out"},
                                {"KARVO_PROFILES_DIR", "profiles"},
                                {"HOME", "/home/a"},
                                {"KARVO_PLUGINS_DIR", "/plugins"},
                                {"KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS", "250"},
                                {"KARVO_REGISTRY_URL", "http://127.0.0.1:9/index.json"},
                                {"KARVO_GITHUB_API_URL", "http://127.0.0.1:9/api//"},
                                {"GITHUB_TOKEN", ""},
                                {"SCOOP", "C:/Users/me/scoop"},
                                {"SCOOP_GLOBAL", ""},
                                {"UV_TOOL_DIR", "/uv"},
                                {"PIPX_HOME", "/pipx"}},
                               true, false);
  EXPECT_EQ(environment.no_color, "");
  EXPECT_EQ(environment.log_max_lines, "5");
  EXPECT_EQ(environment.timezone, "UTC");
  EXPECT_EQ(environment.run_date, "2026-01-31");
  EXPECT_EQ(environment.target_path, "out");
  EXPECT_EQ(environment.profiles_dir, "profiles");
  EXPECT_EQ(environment.home, std::filesystem::path("/home/a"));
  EXPECT_EQ(environment.plugins.plugins_dir, "/plugins");
  // `HOME` reaches two places, the environment itself and its plugin settings, and both must
  // agree.
  EXPECT_EQ(environment.plugins.home, std::filesystem::path("/home/a"));
  EXPECT_EQ(environment.plugins.launch.handshake_timeout, milliseconds(250));
  // The last argument of `from` is false here and true in the second call, which expects "1".
  EXPECT_EQ(environment.plugins.launch.interactive, "0");
  EXPECT_EQ(environment.fetch.registry_url, "http://127.0.0.1:9/index.json");
  // Both trailing slashes are dropped: ".../api//" becomes ".../api".
  EXPECT_EQ(environment.fetch.github_api, "http://127.0.0.1:9/api");
  EXPECT_EQ(environment.fetch.github_token, std::nullopt);
  EXPECT_EQ(environment.variables.get("HOME"), "/home/a");
  EXPECT_EQ(environment.package_folders.scoop, "C:/Users/me/scoop");
  EXPECT_EQ(environment.package_folders.scoop_global, std::nullopt);
  EXPECT_EQ(environment.package_folders.uv_tool_dir, "/uv");
  EXPECT_EQ(environment.package_folders.pipx_home, "/pipx");

  const ProcessEnvironment unset = ProcessEnvironment::from({}, true, true);
  EXPECT_EQ(unset.timezone, std::nullopt);
  EXPECT_EQ(unset.plugins.home, std::nullopt);
  EXPECT_EQ(unset.plugins.launch.interactive, "1");
  // Compared with a default-built `FetchSettings` so that the default URL isn't repeated here.
  EXPECT_EQ(unset.fetch.registry_url, karvo_core::manager::FetchSettings{}.registry_url);
  EXPECT_EQ(unset.fetch.github_api, "https://api.github.com");
}

}  // namespace
}  // namespace karvo::steps
