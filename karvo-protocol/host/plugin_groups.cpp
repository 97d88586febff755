// Implementation details: the table holds pids in lock-free atomics, because
// the handler reads it while another thread may be adding or ending a group.
#include "karvo-protocol/host/plugin_groups.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace karvo_protocol::host {
namespace {

// More plugins than Bindings run at once times three (source, format,
// destination), with room to spare.
constexpr std::size_t kTrackedGroups = 256;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::array<std::atomic<pid_t>, kTrackedGroups> tracked{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the group table");

void untrack_group(pid_t group) {
  for (auto& slot : tracked) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// SA_RESETHAND has put the default action back; the signal is blocked while
// this runs, so raising it again ends the host once the handler returns,
// with the status a shell expects of that signal.
void on_ending_signal(int signal) {
  for (auto& slot : tracked) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  ::raise(signal);
}

}  // namespace

void end_plugins_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    struct sigaction previous {};
    // A signal the caller's parent ignored (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void track_group(pid_t group) {
  for (auto& slot : tracked) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) return;
  }
}

void end_group(pid_t group) {
  ::kill(-group, SIGKILL);
  untrack_group(group);
}

}  // namespace karvo_protocol::host
