// Implementation details: both output pipes are drained together with poll,
// so a tool that fills one while we wait on the other can't deadlock us.
#include "plugins/object_store/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "karvo-base/unique_fd.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kReadBytes = 4096;

// Directories usually carry the execute permission too, so a regular file is required; stat
// follows symbolic links.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_on_path(const std::string& program, const Environment& env) {
  // A name with a slash is returned unchecked; a wrong one fails when it is spawned.
  if (program.find('/') != std::string::npos) return program;
  const std::string path = env_value(env, "PATH").value_or("");
  std::size_t start = 0;
  // The comparison includes the end, so an empty last entry counts. For "/a:" the folders tried
  // are "/a" and then "."; an empty or unset PATH tries "." once.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end == start ? "." : path.substr(start, end - start);
    const std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

struct Pipe {
  karvo::UniqueFd read;
  karvo::UniqueFd write;
};

karvo::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of the child; the copies made by dup2 as its standard output
  // and error don't have the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return karvo::fail(std::string(std::strerror(errno)));
  return Pipe{karvo::UniqueFd(fds[0]), karvo::UniqueFd(fds[1])};
}

void drain(int out_fd, int err_fd, ProgramOutput& output) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  std::array<char, kReadBytes> buffer{};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up without data also sets revents; the read below then returns 0 and closes the
      // entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop while the
        // other is still open.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
}

}  // namespace

karvo::Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                         const Environment& env) {
  auto path = find_on_path(program, env);
  if (!path) return karvo::fail(fmt::format("`{}` isn't on PATH", program));
  auto out = make_pipe();
  if (!out) return karvo::fail(out.error());
  auto err = make_pipe();
  if (!err) return karvo::fail(err.error());
  // These strings own the memory argv points into, so the list must be complete before pointers
  // are taken and must outlive the spawn. The first argument is the name as given, not the path
  // found.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child sees exactly the passed environment, not this process's own.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number, so errno isn't consulted.
  if (spawned != 0) return karvo::fail(fmt::format("can't run `{}`: {}", *path, std::strerror(spawned)));
  // Our write ends must be closed before draining: while any copy is open, the pipes don't reach
  // end of file and drain would not return.
  out->write.reset();
  err->write.reset();
  ProgramOutput output;
  drain(out->read.get(), err->read.get(), output);
  int status = 0;
  // Waiting comes after draining, because a child blocked on a full pipe can't exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3; a program killed by signal 9 gives 137.
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

}  // namespace karvo_plugin_object_store
