// ChildProcess: a started program with its three standard streams piped, and
// the small pure rules of how the host starts a plugin (KARVO_INTERACTIVE, the
// handshake time-out). Pipes are close-on-exec on the host's side, so no other
// child inherits them. The owner must reap the child (wait or kill_and_wait).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"
#include "karvo-protocol/host/host_error.h"

namespace karvo_protocol::host {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{30'000};

/// How the host starts every plugin program, as the entry point read it from
/// the process environment and its terminals (see interactive_value and
/// handshake_timeout); the defaults are those of an unset environment.
struct LaunchSettings {
  std::chrono::milliseconds handshake_timeout = kDefaultHandshakeTimeout;
  /// KARVO_INTERACTIVE for the child; none passes the host's own value (or none) through.
  std::optional<std::string> interactive;

  friend bool operator==(const LaunchSettings&, const LaunchSettings&) = default;
};

struct ChildProcess {
  pid_t pid = -1;
  karvo::UniqueFd stdin_fd;
  karvo::UniqueFd stdout_fd;
  karvo::UniqueFd stderr_fd;
  /// Readable once the child has exited (a pidfd); closed when the kernel
  /// offers none, and then only the pipes tell that the child is gone.
  karvo::UniqueFd exit_fd;
};

/// Starts `path` with no arguments and the host's environment plus `extra`
/// (set in order), leading a process group of its own. The error is the system's.
karvo::Result<ChildProcess> spawn_child(const std::filesystem::path& path, const Environment& extra,
                                        const std::optional<std::filesystem::path>& working_folder);

/// The child's status once it has exited (its group killed, the child reaped);
/// none while it runs or when polling fails.
std::optional<ExitStatus> poll_child(pid_t pid);
/// SIGKILL to the child and its group, then a wait that reaps it; no errors.
ExitStatus kill_and_wait(pid_t pid);

/// The value to give the child, or none when the host's own value (even an
/// empty one) passes through: "1" only when stderr and stdin are terminals.
std::optional<std::string> interactive_value(const char* host_value, bool stderr_is_terminal,
                                             bool stdin_is_terminal);

/// KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS: an optional "+" and decimal digits that
/// fit 64 bits; anything else (or unset) gives 30 seconds.
std::chrono::milliseconds handshake_timeout(const char* env_value);

}  // namespace karvo_protocol::host
