#include "karvo-protocol/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "karvo-protocol/host/plugin_groups.h"

extern char** environ;

namespace karvo_protocol::host {
namespace {

struct Pipe {
  karvo::UniqueFd read;
  karvo::UniqueFd write;
};

karvo::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return karvo::fail(std::strerror(errno));
  return Pipe{karvo::UniqueFd(fds[0]), karvo::UniqueFd(fds[1])};
}

// The child inherits the host's environment as it stands, plus `extra`; no
// variable's value is read here (the entry point reads those).
std::vector<std::string> child_environment(const Environment& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

// Owns posix_spawn's action list and attributes for the duration of one spawn.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnActions() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

ExitStatus reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  return ExitStatus{false, WEXITSTATUS(status)};
}

}  // namespace

karvo::Result<ChildProcess> spawn_child(const std::filesystem::path& path, const Environment& extra,
                                        const std::optional<std::filesystem::path>& working_folder) {
  // A plugin that dies while we write must give us EPIPE, not kill the host.
  ::signal(SIGPIPE, SIG_IGN);
  auto in = make_pipe();
  if (!in) return karvo::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return karvo::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return karvo::unexpected(err.error());
  // A batch is about a megabyte: with room for one in the pipe, the writer
  // can go on with the next while the reader takes the last. The default
  // 64 KiB makes the two wait on each other; the size is a hint (a system
  // that refuses it keeps its default).
#ifdef F_SETPIPE_SZ
  constexpr int kPipeBytes = 1 << 20;
  ::fcntl(in->write.get(), F_SETPIPE_SZ, kPipeBytes);
  ::fcntl(out->write.get(), F_SETPIPE_SZ, kPipeBytes);
#endif

  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err->write.get(), STDERR_FILENO);
  if (working_folder) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, working_folder->c_str());
  }
  // Its own process group, so that ending the group ends whatever it started.
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
  auto environment = child_environment(extra);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = path.string();
  char* argv[] = {program.data(), nullptr};

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv, envp.data());
  if (rc != 0) return karvo::fail(std::strerror(rc));
  track_group(pid);
  // Opened before anyone can reap the child, so the pid can't have been reused.
  // Debian 12's <sys/pidfd.h> lacks C linkage for C++, hence the raw call.
  karvo::UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess{pid, std::move(in->write), std::move(out->read), std::move(err->read),
                      std::move(exit_fd)};
}

std::optional<ExitStatus> poll_child(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
  if (info.si_pid != pid) return std::nullopt;
  // Still unreaped, the leader keeps its pid from naming another group.
  end_group(pid);
  return reap(pid);
}

ExitStatus kill_and_wait(pid_t pid) {
  // The leader too, in case it moved to a group of its own.
  ::kill(pid, SIGKILL);
  end_group(pid);
  return reap(pid);
}

std::optional<std::string> interactive_value(const char* host_value, bool stderr_is_terminal,
                                             bool stdin_is_terminal) {
  if (host_value != nullptr) return std::nullopt;
  return stderr_is_terminal && stdin_is_terminal ? "1" : "0";
}

std::chrono::milliseconds handshake_timeout(const char* env_value) {
  if (env_value == nullptr) return kDefaultHandshakeTimeout;
  std::string_view text(env_value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultHandshakeTimeout;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultHandshakeTimeout;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultHandshakeTimeout;
  // Beyond a century means "wait practically forever"; clamping keeps the
  // deadline arithmetic of timed waits from overflowing.
  constexpr std::uint64_t kMaxMillis = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(value, kMaxMillis)));
}

}  // namespace karvo_protocol::host
