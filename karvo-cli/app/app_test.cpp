#include "karvo-cli/app/app.h"

#include "karvo-base/temp_dir.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace karvo::app {
namespace {

struct Outcome {
  int status;
  std::vector<std::string> lines;
};

Outcome run_words(std::vector<std::string> words, const ProcessEnvironment& environment = {}) {
  words.insert(words.begin(), "karvo");
  auto lines = std::make_shared<std::vector<std::string>>();
  output::Console console;
  console.write_line = [lines](std::string_view line) { lines->emplace_back(line); };
  output::Clock clock{[] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1500)); },
                      [] { return std::chrono::steady_clock::time_point(); }};
  const int status = run(words, environment, std::move(console), std::move(clock));
  return Outcome{status, *lines};
}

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
                                {"GITHUB_TOKEN", ""}},
                               true, false);
  EXPECT_EQ(environment.no_color, "");
  EXPECT_EQ(environment.log_max_lines, "5");
  EXPECT_EQ(environment.timezone, "UTC");
  EXPECT_EQ(environment.run_date, "2026-01-31");
  EXPECT_EQ(environment.target_path, "out");
  EXPECT_EQ(environment.profiles_dir, "profiles");
  EXPECT_EQ(environment.home, std::filesystem::path("/home/a"));
  EXPECT_EQ(environment.plugins.plugins_dir, "/plugins");
  EXPECT_EQ(environment.plugins.home, std::filesystem::path("/home/a"));
  EXPECT_EQ(environment.plugins.launch.handshake_timeout, milliseconds(250));
  EXPECT_EQ(environment.plugins.launch.interactive, "0");
  EXPECT_EQ(environment.fetch.registry_url, "http://127.0.0.1:9/index.json");
  EXPECT_EQ(environment.fetch.github_api, "http://127.0.0.1:9/api");
  EXPECT_EQ(environment.fetch.github_token, std::nullopt);
  EXPECT_EQ(environment.variables.get("HOME"), "/home/a");

  const ProcessEnvironment unset = ProcessEnvironment::from({}, true, true);
  EXPECT_EQ(unset.timezone, std::nullopt);
  EXPECT_EQ(unset.plugins.home, std::nullopt);
  EXPECT_EQ(unset.plugins.launch.interactive, "1");
  EXPECT_EQ(unset.fetch.registry_url, karvo_core::manager::FetchSettings{}.registry_url);
  EXPECT_EQ(unset.fetch.github_api, "https://api.github.com");
}

TEST(Run, RefusesATimezoneThatIsNoIanaName) {
  const std::string reason = "`Mars/Olympus` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`";
  ProcessEnvironment environment;
  environment.timezone = "Mars/Olympus";
  const struct {
    const char* name;
    std::vector<std::string> words;
    ProcessEnvironment environment;
    std::string expected;
  } cases[] = {
      {"option", {"run", "--timezone", "Mars/Olympus"}, {}, "     Error  --timezone: " + reason},
      {"environment", {"compile"}, environment, "     Error  KARVO_TIMEZONE: " + reason},
      {"option wins over environment", {"validate", "--timezone", "Mars/Olympus"}, environment,
       "     Error  --timezone: " + reason},
      {"json", {"--log-format", "json", "run", "--timezone", "Mars/Olympus"}, {},
       R"({"event":"error","message":"--timezone: )" + reason + R"(","ts":"1970-01-01T00:00:01.500Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_words(c.words, c.environment);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{c.expected});
  }
  const Outcome empty = run_words({"run", "--timezone", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.lines.at(0), "     Error  --timezone: `` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`");
}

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

TEST(Run, CommandsWithoutTheirEngineFailWithStatusOne) {
  const struct {
    std::vector<std::string> words;
    std::string command;
  } cases[] = {
      {{"init"}, "init"},
      {{"new", "d"}, "new"},
      {{"system", "update"}, "system update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome outcome = run_words(c.words);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{fmt::format("     Error  `karvo {}` isn't available in this build", c.command)});
  }
}

TEST(Run, ProjectCommandsWithoutAProjectReportTheLoadError) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const std::string folder = dir->path().string();
  const struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"run", "--no-auto-install", "--project-dir", folder}, 1},
      {{"compile", "--no-auto-install", "--project-dir", folder}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Outcome outcome = run_words(c.words);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_EQ(outcome.lines.size(), 2u) << fmt::format("{}", fmt::join(outcome.lines, "\n"));
    EXPECT_TRUE(outcome.lines.at(0).starts_with("error[")) << outcome.lines.at(0);
    EXPECT_EQ(outcome.lines.at(1),
              "     Error  the project has 1 error(s); fix them before running (see `karvo validate`)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir->path() / "logs")) << "no log file without a project";
}

TEST(Run, PrintsHelpAndVersionOnStandardOutput) {
  const Outcome version = run_words({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.lines, std::vector<std::string>{"karvo 0.0.1-alpha-12"});
  const Outcome help = run_words({"help", "clean"});
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_TRUE(help.lines.at(0).starts_with("Remove the target folder")) << help.lines.at(0);
}

}  // namespace
}  // namespace karvo::app
