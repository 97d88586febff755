/*
 * Checks the program from outside: what it prints on which stream, the status it ends with and
 * what it leaves on disk. Tests go through `run_karvo` unless they need a terminal or a closed
 * pipe; those build their own shell command for `run_command`. The runs end at argument parsing,
 * the timezone check or the registry, or just clean a folder, so no database is needed.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::run_karvo;

TEST(Program, BareCommandPrintsHelpOnStandardErrorWithStatusTwo) {
  const Outcome outcome = run_karvo("");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("KARVO, the Quillet: SQL in, formatted files out\n\nUsage: karvo [OPTIONS] <COMMAND>\n"))
      << outcome.err;
}

TEST(Program, ReportsVersionUsageErrorsAndUnavailableCommands) {
  const struct {
    const char* arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"--version", 0, "karvo 0.0.1-alpha-12\n", ""},
      {"run --set a --set b", 2, "",
       "error: the argument '--set <SET>' cannot be used multiple times\n\nUsage: karvo run [OPTIONS] [SELECTOR]...\n\n"
       "For more information, try '--help'.\n"},
      {"--log-format json --color always run --timezone Nowhere/City", 2, "", ""},
      {"run --timezone Nowhere/City", 2,
       "     Error  --timezone: `Nowhere/City` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = run_karvo(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    // An empty `out` in a row means the output isn't compared, not that it must be empty. The JSON
    // row needs this because its line goes on with a `ts` value; its fixed start is checked after
    // the loop.
    if (!c.out.empty()) {
      EXPECT_EQ(outcome.out, c.out);
    }
  }
  // JSON lines carry no escape sequences even with --color always.
  const Outcome json = run_karvo("--log-format json --color always run --timezone Nowhere/City");
  EXPECT_TRUE(json.out.starts_with(
      R"({"event":"error","message":"--timezone: `Nowhere/City` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`","ts":")"))
      << json.out;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);

  // `init` reaches the wizard, which stops at a registry it can't read before asking anything.
  auto scratch = karvo::TempDir::create();
  ASSERT_TRUE(scratch);
  const std::string registry = (scratch->path() / "packages.json").string();
  // The scratch folder holds no packages.json, so the plain path given as registry can't be
  // opened. The last check shows that the failed wizard left no `profiles` folder behind.
  const Outcome init = run_karvo("init --profiles-dir profiles", scratch->path(), "KARVO_REGISTRY_URL=" + registry);
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.out, "     Error  can't read " + registry + ": No such file or directory\n");
  EXPECT_EQ(init.err, "");
  EXPECT_FALSE(std::filesystem::exists(scratch->path() / "profiles"));
}

TEST(Program, CleanRemovesOnlyAFolderItMayDelete) {
  auto project = karvo::TempDir::create();
  ASSERT_TRUE(project);
  std::ofstream(project->path() / "karvo_project.yml") << "name: demo\n";

  Outcome outcome = run_karvo("clean", project->path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "Nothing to clean: no target/ directory\n");
  EXPECT_EQ(outcome.out, "");

  // The nested folder makes `target` non-empty, so removal has to be recursive. The message stays
  // plain text on standard error even with JSON logging.
  fs::create_directories(project->path() / "target" / "compiled");
  outcome = run_karvo("--log-format json clean", project->path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "Removed target/\n");
  EXPECT_FALSE(fs::exists(project->path() / "target"));

  // A refused folder must still be there afterwards, so the status and the message alone wouldn't
  // be enough.
  fs::create_directories(project->path() / "mine");
  outcome = run_karvo("clean --target-path mine", project->path());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("error: ")) << outcome.err;
  EXPECT_TRUE(fs::exists(project->path() / "mine"));
}

TEST(Program, ColoursOnlyOnATerminalWithoutNoColor) {
  // Bold red covers the label padded to ten columns (five spaces and `Error`); the reset comes
  // before the two spaces that follow.
  const std::string verb = "\x1b[1;31m     Error\x1b[0m  --timezone: ";
  const std::string arguments = fmt::format("/usr/bin/python3 '{}' '{}' run --timezone Nowhere/City", KARVO_PTY_RUN, KARVO_PROGRAM);
  // `env` first drops an inherited NO_COLOR and then applies `environment`, so a case decides for
  // itself whether the variable is unset, empty or filled.
  const auto shown = [&](const std::string& environment) {
    return karvo::test::run_command(fmt::format("env -u NO_COLOR {} {} </dev/null", environment, arguments));
  };
  const karvo::test::CommandOutput terminal = shown("");
  EXPECT_EQ(terminal.status, 2);
  EXPECT_TRUE(terminal.out.starts_with(verb)) << terminal.out;
  EXPECT_EQ(shown("NO_COLOR=1").out.find('\x1b'), std::string::npos);
  // An empty NO_COLOR counts as not set, so the colours stay.
  EXPECT_TRUE(shown("NO_COLOR=").out.starts_with(verb));
  EXPECT_EQ(run_karvo("run --timezone Nowhere/City").out.find('\x1b'), std::string::npos);
}

TEST(Program, IgnoresAStandardOutputWhoseReaderWentAway) {
  // The pipe's reading end is closed before karvo starts, so every write fails with EPIPE.
  const std::string script = fmt::format(
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "sys.exit(subprocess.run(['{}', 'run', '--timezone', 'Nowhere/City'], stdout=w, stderr=subprocess.DEVNULL).returncode)\n",
      KARVO_PROGRAM);
  // The script sits in double quotes for the shell, so its Python code uses single quotes
  // throughout. Status 2 is that of the timezone error: a death by SIGPIPE would give returncode
  // -13 instead, which `sys.exit` turns into 243.
  const karvo::test::CommandOutput output =
      karvo::test::run_command(fmt::format("/usr/bin/python3 -c \"{}\" </dev/null", script));
  EXPECT_EQ(output.status, 2);
}

}  // namespace
