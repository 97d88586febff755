// Implementation details: the lock belongs to the open file description, so
// the descriptor is close-on-exec: a plugin started during the command must
// not inherit it and keep the folder locked after the command has gone.
#include "karvo-cli/steps/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "karvo-cli/steps/steps.h"
#include "karvo-core/slash.h"
#include "karvo-core/target/target.h"

namespace karvo::steps {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPidTextBytes = 32;

// The holder's process id as it wrote it; none while it hasn't yet.
std::optional<long> holder(int fd) {
  std::array<char, kPidTextBytes> text{};
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + n, pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// The folder as the user named it, with the trailing slash `clean` shows too.
std::string busy_text(const fs::path& dir, std::optional<long> pid) {
  const std::string who = pid ? fmt::format("another karvo command (process {})", *pid) : "another karvo command";
  std::string shown = karvo_core::slash(dir.lexically_normal());
  if (!shown.ends_with('/')) shown += '/';
  return fmt::format("{} is using the target folder {}; wait for it to finish, or give this one its own --target-path",
                     who, shown);
}

void record_holder(int fd) {
  const std::string text = fmt::format("{}\n", static_cast<long>(::getpid()));
  // Only the refused command's message reads it: a failure here costs no safety.
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] auto written = ::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

karvo::Result<TargetLock> TargetLock::take(const fs::path& dir, bool create) {
  const fs::path path = dir / kTargetLockName;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  karvo::UniqueFd fd(::open(path.c_str(), flags, 0644));
  if (!fd.is_open()) {
    if (errno == ENOENT && !create) return TargetLock();
    return karvo::fail(fmt::format("can't open the lock file {}: {}", path.string(), std::strerror(errno)));
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return karvo::fail(busy_text(dir, holder(fd.get())));
    return karvo::fail(fmt::format("can't lock {}: {}", path.string(), std::strerror(errno)));
  }
  record_holder(fd.get());
  return TargetLock(std::move(fd));
}

std::optional<TargetLock> lock_target(const cli::ProjectArgs& args, const Session& session) {
  // No project, no target folder: the load says so, and nothing is created here.
  std::error_code error;
  if (!fs::is_regular_file(args.project_dir / "karvo_project.yml", error)) return TargetLock();
  const auto target =
      karvo_core::target::resolve(args.project_dir, args.target_path, karvo_core::target::project_value(args.project_dir),
                                  target_environment(session.environment));
  if (!target || !karvo_core::target::ensure(target->path)) return TargetLock();
  auto lock = TargetLock::take(target->path, true);
  if (lock) return std::move(*lock);
  session.printer.error(lock.error());
  return std::nullopt;
}

}  // namespace karvo::steps
