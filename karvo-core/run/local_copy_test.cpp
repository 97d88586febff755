/*
 * Provokes copy failures in child processes and checks that the destination folder ends up as it
 * was. Several faults change the state of the whole process (resource limits, mounts, user id), so
 * copy_in_child forks, applies the fault, copies, and sends the outcome back through a pipe for
 * the parent to parse. A second test lets a signal kill the child during the copy, then repeats
 * the copy in the parent, which has no such limit.
 */
#include "karvo-core/run/local_copy.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "karvo-base/temp_dir.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;

// Sixteen times the 64 KiB that the faults leave room for, so the copy can't finish before it
// meets them.
constexpr std::size_t kSourceBytes = std::size_t{1} << 20;
constexpr rlim_t kSmallLimitBytes = 64 * 1024;
constexpr uid_t kNobody = 65534;

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A set makes two listings comparable, since directory iteration has no fixed order.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

/// A source of 1 MiB beside a destination folder `out` that holds an earlier `out.csv`.
struct Layout {
  // Must stay the first member: `source` and `out` are initialised from its path.
  karvo::TempDir dir = *karvo::TempDir::create();
  fs::path source = dir.path() / "source.csv";
  fs::path out = dir.path() / "out";

  Layout() {
    // Others need to read and enter the folder because lose_write_permission may turn the child
    // into another user, who must still reach the source.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    write_text(source, std::string(kSourceBytes, 'x'));
    fs::create_directory(out);
    write_text(out / "out.csv", "old");
  }
};

/// Files can't grow past 64 KiB; a write beyond ends the process by SIGXFSZ
/// when `killed`, else fails with EFBIG.
bool limit_file_size(bool killed) {
  // The default action of SIGXFSZ dumps core; a limit of 0 keeps that file from being written.
  const rlimit no_core{0, 0};
  const rlimit small{kSmallLimitBytes, kSmallLimitBytes};
  ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  return ::setrlimit(RLIMIT_CORE, &no_core) == 0 && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

/// A 64 KiB file system over `out` in a mount namespace of the child's own
/// (a user namespace too when not root); false where the system allows neither.
bool fill_up(const fs::path& out) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Without this the mount would show in the parent's namespace too.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
  // The mount hides the `out.csv` that Layout wrote, so the new file system needs one of its own.
  write_text(out / "out.csv", "old");
  return true;
}

/// Drops root, for whom permissions don't stop a write; as anyone else the
/// read-only folder does.
bool lose_write_permission(const fs::path& out) {
  // The folder's mode, not the file's, decides whether entries can be created or renamed in it.
  // This comes before the change of user, who wouldn't own the folder and couldn't change its
  // mode.
  fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (::getuid() != 0) return true;
  // The groups go first: after setuid the process no longer has the right to change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

/// What happened in a child process that ran `prepare`, then the copy.
struct ChildReport {
  // False when `prepare` couldn't set up the fault; the other fields are then empty.
  bool available = true;
  // The copy's error text, or `copied` when it succeeded, so an unexpected success fails the
  // comparison as well.
  std::string error;
  std::string kept;
  std::set<std::string> before;
  std::set<std::string> after;
};

// The child reports four lines: the outcome, the content of `out.csv`, and the names in the folder
// before and after the copy, each name followed by a comma.
ChildReport copy_in_child(const Layout& layout, const fs::path& destination,
                          const std::function<bool(const fs::path&)>& prepare) {
  int pipe_fds[2];
  // An empty report still counts as available, so a failed pipe fails the case instead of skipping
  // it.
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report = "unavailable";
    if (prepare(layout.out)) {
      std::string before;
      // Listed after `prepare`, so what the fault itself adds, such as `sub`, belongs to the
      // starting state.
      for (const std::string& name : entries(layout.out)) before += name + ",";
      auto copied = copy_atomically(layout.source, destination);
      std::string after;
      for (const std::string& name : entries(layout.out)) after += name + ",";
      report = (copied ? std::string("copied") : copied.error()) + '\n' + read_text(layout.out / "out.csv") + '\n' +
               before + '\n' + after;
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit. The
  // loop can end because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildReport report;
  if (text == "unavailable") {
    report.available = false;
    return report;
  }
  std::istringstream lines(text);
  std::string before;
  std::string after;
  std::getline(lines, report.error);
  std::getline(lines, report.kept);
  std::getline(lines, before);
  std::getline(lines, after);
  std::istringstream names(before);
  // The comma after the last name adds no empty entry: `a,b,` gives two names.
  for (std::string name; std::getline(names, name, ',');) report.before.insert(name);
  // Assigning a new stream also clears the end-of-input state that the first loop left.
  names = std::istringstream(after);
  for (std::string name; std::getline(names, name, ',');) report.after.insert(name);
  return report;
}

TEST(CopyAtomically, NamesTheCauseAndLeavesTheFolderAsItWas) {
  const struct {
    const char* name;
    std::string destination;
    std::function<bool(const fs::path&)> prepare;
    std::string error;
  } cases[] = {
      {"no space", "out.csv", fill_up, "no space left on the device"},
      {"file size limit", "out.csv", [](const fs::path&) { return limit_file_size(false); },
       "the file is larger than the destination allows"},
      {"read-only folder", "out.csv", lose_write_permission, "permission denied"},
      {"a folder in the way", "sub", [](const fs::path& out) { return fs::create_directory(out / "sub"); },
       "the destination is a folder"},
      {"the source itself", "../source.csv", [](const fs::path&) { return true; }, "the file is the source itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout;
    // `../source.csv` climbs out of `out`, so the copy meets its own source under a different
    // spelling.
    const ChildReport report = copy_in_child(layout, layout.out / c.destination, c.prepare);
    if (!report.available) {
      std::cerr << c.name << ": this system can't make the fault; case skipped\n";
      continue;
    }
    EXPECT_EQ(report.error, c.error);
    // EXPECT_TRUE with a size keeps a failure from printing up to a mebibyte of content.
    EXPECT_TRUE(report.kept == "old") << "the previous file now holds " << report.kept.size() << " bytes";
    EXPECT_EQ(report.after, report.before);
    EXPECT_EQ(fs::file_size(layout.source), kSourceBytes);
  }
}

TEST(CopyAtomically, AKillMidCopyKeepsThePreviousFile) {
  const Layout layout;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The result can be ignored: without the limit the child exits normally and the WIFSIGNALED
    // check below fails.
    limit_file_size(true);
    (void)copy_atomically(layout.source, layout.out / "out.csv");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child wasn't stopped mid-copy";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  const std::string kept = read_text(layout.out / "out.csv");
  EXPECT_TRUE(kept == "old") << "the previous file now holds " << kept.size() << " bytes";

  // The limit held for the child alone, so the same copy now completes, in the folder as the
  // killed child left it.
  ASSERT_TRUE(copy_atomically(layout.source, layout.out / "out.csv"));
  EXPECT_TRUE(read_text(layout.out / "out.csv") == std::string(kSourceBytes, 'x'));
}

}  // namespace
}  // namespace karvo_core::run
