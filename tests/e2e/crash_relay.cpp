// A stand-in for a plugin program that dies in the middle of a run. It starts
// the real plugin given on its command line, passes every frame through in
// both directions, and after the given number of Arrow frames in the watched
// direction kills the real plugin and dies in the given manner:
//   crash_relay PLUGIN to-plugin|from-plugin ARROW_FRAMES kill|cut|abort|exit|orphan
// "cut" passes on only half of the last frame before it kills itself; "exit"
// exits with status 3, and so does "orphan", which leaves a process behind
// that holds the relay's standard input and output open until its input ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kExitStatus = 3;

struct Plan {
  bool watch_to_plugin = false;
  int arrow_frames = 0;
  std::string manner;
  pid_t plugin = -1;
};

bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

[[noreturn]] void die(const Plan& plan) {
  ::kill(plan.plugin, SIGKILL);
  ::waitpid(plan.plugin, nullptr, 0);
  std::fprintf(stderr, "crash relay: stopping after %d Arrow frames (%s)\n", plan.arrow_frames,
               plan.manner.c_str());
  std::fflush(stderr);
  if (plan.manner == "kill" || plan.manner == "cut") ::raise(SIGKILL);
  if (plan.manner == "abort") {
    // No core file in the project folder, whatever the machine's limit.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  if (plan.manner == "orphan" && ::fork() == 0) {
    ::close(STDERR_FILENO);
    char sink[4096];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    ::_exit(0);
  }
  ::_exit(kExitStatus);
}

// Frames from `in` to `out`; Arrow frames are counted when `watched`.
void relay(int in, int out, bool watched, const Plan& plan) {
  std::vector<char> body;
  int seen = 0;
  while (true) {
    unsigned char header[4];
    if (!read_exactly(in, reinterpret_cast<char*>(header), sizeof header)) return;
    std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                         (std::size_t{header[2]} << 8) | header[3];
    body.resize(length);
    if (length == 0 || !read_exactly(in, body.data(), length)) return;
    const bool last = watched && body[0] == 'A' && ++seen == plan.arrow_frames;
    const std::size_t passed = last && plan.manner == "cut" ? length / 2 : length;
    if (!write_all(out, reinterpret_cast<char*>(header), sizeof header)) return;
    if (!write_all(out, body.data(), passed)) return;
    if (last) die(plan);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PLUGIN to-plugin|from-plugin ARROW_FRAMES MANNER\n", argv[0]);
    return 2;
  }
  Plan plan{std::string(argv[2]) == "to-plugin", std::atoi(argv[3]), argv[4]};
  ::signal(SIGPIPE, SIG_IGN);
  int to_plugin[2];
  int from_plugin[2];
  if (::pipe2(to_plugin, O_CLOEXEC) != 0 || ::pipe2(from_plugin, O_CLOEXEC) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_plugin[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_plugin[1], STDOUT_FILENO);
  char* child_argv[] = {argv[1], nullptr};
  if (::posix_spawn(&plan.plugin, argv[1], &actions, nullptr, child_argv, environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_plugin[0]);
  ::close(from_plugin[1]);

  std::thread requests([&] {
    relay(STDIN_FILENO, to_plugin[1], plan.watch_to_plugin, plan);
    ::close(to_plugin[1]);
  });
  relay(from_plugin[0], STDOUT_FILENO, !plan.watch_to_plugin, plan);
  int status = 0;
  ::waitpid(plan.plugin, &status, 0);
  // The host closes our input after the plugin's output has ended.
  requests.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
