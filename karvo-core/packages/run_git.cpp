// Implementation details: git runs with an empty standard input and both of
// its outputs read through poll, so a chatty git can't block on a full pipe.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "karvo-base/unique_fd.h"
#include "karvo-core/packages/git.h"

extern char** environ;

namespace karvo_core::packages {
namespace {

constexpr std::string_view kNotInstalled =
    "git isn't installed (needed for git packages); install git, or use a `local:` package";
constexpr std::size_t kReadChunkBytes = 8192;

// What a finished git left behind. `status` is the raw wait status, not the exit code, so read it
// through `WIFEXITED` and its relatives.
struct Finished {
  int status = 0;
  std::string out;
  std::string err;
};

// The system error number of a pipe or start that failed. A git that started and then failed is a
// `Finished` instead.
struct SpawnFailure {
  int error = 0;
};

std::string trimmed(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Reads both pipes side by side until each reaches its end. Reading one to the end first could
// hang: git would block on the other once it filled up, and never finish the first.
void drain(karvo::UniqueFd& out, karvo::UniqueFd& err, std::string& out_text, std::string& err_text) {
  char buffer[kReadChunkBytes];
  while (out.is_open() || err.is_open()) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    karvo::UniqueFd* owners[2] = {&out, &err};
    std::string* texts[2] = {&out_text, &err_text};
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has a negative descriptor, which poll ignores. Any event leads to a read,
      // not just `POLLIN`: a hang-up may arrive alone, and only the read that returns 0 closes the
      // pipe and lets the loop end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        owners[i]->reset();
      }
    }
  }
}

karvo::Result<Finished, SpawnFailure> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                            const std::optional<std::filesystem::path>& folder) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of git. The copies `dup2` makes on standard
  // output and standard error don't carry the flag, so those stay open in it.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return karvo::unexpected(SpawnFailure{errno});
  karvo::UniqueFd out_read(out_pipe[0]);
  karvo::UniqueFd out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return karvo::unexpected(SpawnFailure{errno});
  karvo::UniqueFd err_read(err_pipe[0]);
  karvo::UniqueFd err_write(err_pipe[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  const std::string folder_text = folder ? folder->string() : std::string();
  if (folder) posix_spawn_file_actions_addchdir_np(&actions, folder_text.c_str());
  std::vector<char*> argv;
  // The array holds pointers into `program` and `arguments`, which outlive the call. The program's
  // name comes first, and the list must end with a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // git inherits the host's environment unchanged; nothing here reads a variable.
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawnp` returns its error number rather than setting `errno`, so the returned value is
  // what gets passed on.
  if (spawned != 0) return karvo::unexpected(SpawnFailure{spawned});
  // The host's own write ends must be closed before draining; while one stays open the pipes never
  // reach their end and `drain` would wait forever.
  out_write.reset();
  err_write.reset();
  Finished finished;
  drain(out_read, err_read, finished.out, finished.err);
  // Waits only after the output has been drained, since a git stuck on a full pipe would never
  // exit. A wait interrupted by a signal is repeated, so the child is still collected.
  while (waitpid(pid, &finished.status, 0) < 0 && errno == EINTR) {
  }
  return finished;
}

// Takes a raw wait status: on Linux 32768 reads as exit status 128, and 9 as signal 9.
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exited with exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("exited with signal: {}", WTERMSIG(status));
  return fmt::format("exited with wait status: {}", status);
}

// Meant for messages only: arguments are joined without quoting, so one that contains a space
// can't be told from two.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

// Whether a working git answers `--version`.
bool git_works(const std::string& program) {
  auto version = spawn(program, {"--version"}, std::nullopt);
  return version && WIFEXITED(version->status) && WEXITSTATUS(version->status) == 0 && !trimmed(version->out).empty();
}

}  // namespace

// Succeeds only on exit status 0. Otherwise git's own complaint becomes the error, and where it
// printed none, `git_works` and `status_text` supply a reason.
karvo::Result<std::string> git(const std::vector<std::string>& arguments,
                               const std::optional<std::filesystem::path>& folder, const GitProgram& program) {
  auto finished = spawn(program.program, arguments, folder);
  if (!finished) {
    if (finished.error().error == ENOENT) return karvo::fail(std::string(kNotInstalled));
    return karvo::fail(fmt::format("can't run git: {}", std::strerror(finished.error().error)));
  }
  if (WIFEXITED(finished->status) && WEXITSTATUS(finished->status) == 0) return trimmed(finished->out);
  std::string detail = trimmed(finished->err);
  if (detail.empty()) {
    // A silent failure may mean that the program isn't a working git at all, so it is asked for
    // its version. If it answers, the status is reported instead, for example `git rev-parse HEAD:
    // exited with signal: 9`.
    if (!git_works(program.program)) return karvo::fail(std::string(kNotInstalled));
    detail = status_text(finished->status);
  }
  return karvo::fail(fmt::format("git {}: {}", joined(arguments), detail));
}

}  // namespace karvo_core::packages
