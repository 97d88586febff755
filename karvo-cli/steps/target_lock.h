// One command at a time in a target folder: `run`, `compile` and `clean` write
// under it, and two at once spoil each other's spool and manifest. The lock
// is an flock on `<target>/.karvo_lock`, which the kernel drops with its
// holder however that ends, so a killed command leaves no stale lock; the
// file holds the holder's process id for the message of the one refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"
#include "karvo-cli/cli/cli.h"
#include "karvo-cli/steps/session.h"

namespace karvo::steps {

inline constexpr std::string_view kTargetLockName = ".karvo_lock";

/// Holds the lock until destroyed; an empty one holds nothing.
class TargetLock {
 public:
  TargetLock() = default;
  /// Takes the lock of the existing folder `dir` without waiting. Without
  /// `create`, a folder with no lock file has no holder, and nothing is held.
  static karvo::Result<TargetLock> take(const std::filesystem::path& dir, bool create);

  bool holds() const { return fd_.is_open(); }

 private:
  explicit TargetLock(karvo::UniqueFd fd) : fd_(std::move(fd)) {}
  karvo::UniqueFd fd_;
};

/// The lock of `run` and `compile` on the target folder the arguments and
/// environment name, which it creates when missing. A target that doesn't
/// resolve is left to the project load to report (nothing is held); none,
/// after the error has been printed, when another command holds it.
std::optional<TargetLock> lock_target(const cli::ProjectArgs& args, const Session& session);

}  // namespace karvo::steps
