/*
 * Drives the program in-process through run(), from the words of a command line to the exit status
 * and the lines written. run_words swaps in a console that collects lines and a clock that stands
 * still, so whole lines can be compared, timestamps included. The tests cover the order of checks,
 * the routing of commands and what a failed command leaves on disk, with temporary folders in
 * place of real projects.
 */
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

// What a run produced: `lines` holds only what went through console.write_line, so text sent with
// print_stderr, such as the parser's error text, doesn't appear here.
struct Outcome {
  int status;
  std::vector<std::string> lines;
};

Outcome run_words(std::vector<std::string> words, const steps::ProcessEnvironment& environment = {}) {
  // The parser takes the words as main receives them, with the program's name first.
  words.insert(words.begin(), "karvo");
  // Shared because the console, and the lambda with it, is moved into run(); the lines must still
  // be readable here afterwards.
  auto lines = std::make_shared<std::vector<std::string>>();
  output::Console console;
  console.write_line = [lines](std::string_view line) { lines->emplace_back(line); };
  // 1500 ms after the epoch, which the JSON case below expects as 1970-01-01T00:00:01.500Z.
  output::Clock clock{[] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1500)); },
                      [] { return std::chrono::steady_clock::time_point(); }};
  const int status = run(words, environment, std::move(console), std::move(clock));
  return Outcome{status, *lines};
}

TEST(Run, RefusesATimezoneThatIsNoIanaName) {
  const std::string reason = "`Mars/Olympus` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`";
  steps::ProcessEnvironment environment;
  environment.timezone = "Mars/Olympus";
  // Each case has its own environment, so a value from the option can be told from one in
  // KARVO_TIMEZONE by the label in the message.
  const struct {
    const char* name;
    std::vector<std::string> words;
    steps::ProcessEnvironment environment;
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
    // Comparing the whole list also shows that nothing else was printed: without the early check,
    // loading a project would add lines of its own.
    EXPECT_EQ(outcome.lines, std::vector<std::string>{c.expected});
  }
  // An empty value is still a given one, so it is refused and not taken as no timezone.
  const Outcome empty = run_words({"run", "--timezone", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.lines.at(0), "     Error  --timezone: `` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`");
}

TEST(Run, SystemUpdateRefusesAProgramNotInstalledFromARelease) {
  // The test program has no receipt beside it, as a build from source hasn't.
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  const Outcome outcome = run_words({"system", "update", "--check"});
  EXPECT_EQ(outcome.status, 1);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_TRUE(outcome.lines[0].starts_with("     Error  can't update this karvo (" + exe + "): it wasn't installed"))
      << outcome.lines[0];
}

TEST(Run, InitAndNewReachTheirCommands) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  steps::ProcessEnvironment environment;
  // A registry path that doesn't exist makes init fail at its first read, without a network.
  environment.fetch.registry_url = (dir->path() / "no-registry.json").string();
  const Outcome init = run_words({"init", "--profiles-dir", dir->path().string()}, environment);
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.lines, std::vector<std::string>{"     Error  can't read " + environment.fetch.registry_url +
                                                 ": No such file or directory"});
  // The failure must come before anything is written to the profiles folder.
  EXPECT_FALSE(std::filesystem::exists(dir->path() / "profiles.yml"));

  const std::string project = (dir->path() / "d").string();
  const Outcome created = run_words({"new", project, "--source", "postgres"});
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(created.lines, (std::vector<std::string>{"   Created  " + project + " (7 files)",
                                                     "      Next  cd " + project + " && karvo run"}));
  // The same command again: the folder now holds the files just created, so it is refused, not
  // overwritten.
  const Outcome again = run_words({"new", project});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.lines, std::vector<std::string>{"     Error  " + project + " already exists and isn't empty"});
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
  // open_project turns the log on only after a successful load.
  EXPECT_FALSE(std::filesystem::exists(dir->path() / "logs")) << "no log file without a project";
}

TEST(Run, PrintsHelpAndVersionOnStandardOutput) {
  // Version and help come from the parser's exit, so neither reaches dispatch.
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
