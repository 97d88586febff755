// Commands beside each other and interrupted: the lock on the target folder
// and Ctrl-C. The source program starts a helper and never answers hello, so
// a run stays inside it, holding the target, for as long as a test needs.
// The test process adopts orphans (a child subreaper), so it can wait for the
// plugin and its helper itself once the run is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::run_karvo;
using karvo::test::write_text;

const std::string kOffline = "KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json HOME=/nonexistent KARVO_PLUGINS_DIR=";

// How a process ended, as the test saw it reaped.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool killed_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

class StuckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path source = root() / "bin" / "karvo-source-postgres";
    write_text(source, fmt::format("#!/bin/sh\nsleep 300 &\necho \"$$ $!\" > '{}'\nwait\n", started().string()));
    ::chmod(source.c_str(), 0755);
    ASSERT_EQ(::mkfifo(started().c_str(), 0600), 0);
    write("karvo_project.yml", "name: demo\ndefault_profile: wh\n");
    write("profiles.yml",
          "sources:\n  wh:\n    target: dev\n    targets:\n"
          "      dev: {type: postgres, host: 127.0.0.1, port: 9, dbname: demo, user: demo}\n");
    write("dependencies.yml", fmt::format("plugins:\n  - name: csv\n    local: {}\n  - name: postgres\n    local: {}\n",
                                          KARVO_CSV_PLUGIN, source.string()));
    write("reports/daily/r.yml", "queries: [daily]\n");
    write("reports/daily.sql", "select 1 as n\n");
  }

  void TearDown() override {
    // Whatever is left (after a failed expectation) goes, and every orphan is reaped.
    for (pid_t group : {run_, plugin_}) {
      if (group > 0) ::kill(-group, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  fs::path root() const { return dir_.path() / "project"; }
  fs::path started() const { return dir_.path() / "started"; }
  void write(const std::string& relative, const std::string& text) const { write_text(root() / relative, text); }

  /// `karvo run` in a process group of its own, as a shell starts a job;
  /// returns once the source program runs, when the run holds its target.
  void start_run() {
    const std::string command = fmt::format(
        "cd '{}' && exec env -u NO_COLOR -u KARVO_TIMEZONE {} KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS=600000 '{}' run "
        ">/dev/null 2>&1 </dev/null",
        root().string(), kOffline, KARVO_PROGRAM);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const int rc = ::posix_spawn(&run_, "/bin/sh", nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(rc, 0);
    std::ifstream(started()) >> plugin_ >> helper_;
    ASSERT_GT(plugin_, 0);
    ASSERT_GT(helper_, 0);
  }

  karvo::TempDir dir_ = *karvo::TempDir::create();
  pid_t run_ = -1;
  pid_t plugin_ = -1;
  pid_t helper_ = -1;
};

TEST_F(StuckRun, SecondCommandIsRefusedAndAKilledRunLeavesNoLock) {
  ASSERT_NO_FATAL_FAILURE(start_run());
  const std::string busy =
      fmt::format("another karvo command (process {}) is using the target folder target/; wait for it to finish, "
                  "or give this one its own --target-path",
                  run_);
  for (const char* command : {"run", "compile", "clean"}) {
    SCOPED_TRACE(command);
    const Outcome second = run_karvo(command, root(), kOffline);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE((second.out + second.err).find(busy), std::string::npos) << second.out << second.err;
  }
  EXPECT_TRUE(fs::exists(root() / "target"));

  ASSERT_EQ(::kill(run_, SIGKILL), 0);
  EXPECT_TRUE(killed_by(reap(run_), SIGKILL));
  run_ = -1;
  // Nothing outlives kill -9 of the host by itself: its plugin is ended here.
  ::kill(-plugin_, SIGKILL);
  reap(plugin_);
  reap(helper_);
  plugin_ = -1;

  const Outcome next = run_karvo("compile", root(), kOffline);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
}

TEST_F(StuckRun, CtrlCEndsTheRunWithItsPluginsAndWhatTheyStarted) {
  ASSERT_NO_FATAL_FAILURE(start_run());
  // The terminal sends Ctrl-C to the foreground job's group; plugins aren't in it.
  ASSERT_EQ(::kill(-run_, SIGINT), 0);
  EXPECT_TRUE(killed_by(reap(run_), SIGINT));
  run_ = -1;
  EXPECT_TRUE(killed_by(reap(plugin_), SIGKILL));
  EXPECT_TRUE(killed_by(reap(helper_), SIGKILL));
  plugin_ = -1;
}

}  // namespace
