// Implementation details: a package counts as current when its installed
// folder's `.karvo_commit` matches the pin for the same declared revision;
// otherwise the pinned commit is restored, or the declared revision cloned.
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "karvo-core/lock/lock.h"
#include "karvo-core/packages/git.h"
#include "karvo-core/packages/packages.h"

namespace karvo_core::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShortCommitChars = 12;

// Gives three outcomes: none when the file can't be opened, an empty string when it holds nothing
// but whitespace, and otherwise the text without surrounding whitespace. None compares unequal to
// every string, so a package without the file can't match its pin.
std::optional<std::string> installed_commit(const fs::path& root, const std::string& name) {
  std::ifstream in(installed_dir(root, name) / ".karvo_commit", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  // For the text `abc1` plus a newline, first is 0 and last is 3, so four characters are kept.
  return text.substr(first, last - first + 1);
}

// The first pin, in name order, for the address.
std::optional<std::pair<std::string, lock::LockedPackage>> pin_of(const lock::Lock& lock, const std::string& url) {
  for (const auto& [name, entry] : lock.packages) {
    if (entry.git == url) return std::pair{name, entry};
  }
  return std::nullopt;
}

// False when nothing needed doing; errors are appended.
bool sync_one(const fs::path& root, const GitSource& git, lock::Lock& lock, std::vector<std::string>& errors,
              const OnInstalled& on_installed, const GitProgram& program) {
  // The pin is a copy, so its name and commit stay usable after the old entry is erased from the
  // lock below.
  const auto pin = pin_of(lock, git.url);
  // Changing the declared revision, say from `v1` to `v2`, sets the pin aside even when the
  // installed commit matches it.
  const bool same_revision = pin && pin->second.revision == git.revision;
  if (same_revision && installed_commit(root, pin->first) == pin->second.commit) return false;
  // Asking for the pinned commit brings back what the lock recorded, even if a branch or tag of
  // the declared name has moved since.
  const std::string& revision = same_revision ? pin->second.commit : git.revision;
  auto installed = install_git(root, git.url, revision, program);
  if (!installed) {
    // A failed install leaves the lock entry as it was, and the caller goes on with the next
    // package.
    errors.push_back(fmt::format("package from {}: {}", git.url, installed.error()));
    return false;
  }
  const auto& [name, commit] = *installed;
  if (on_installed) {
    on_installed(fmt::format("package `{}` from {} at {} ({})", name, git.url, git.revision,
                             commit.substr(0, kShortCommitChars)));
  }
  bool changed = false;
  // The name is known only after the install and may differ from the pinned one. The old entry has
  // to go, or pin_of could keep finding it for this address.
  if (pin && pin->first != name) changed = lock.packages.erase(pin->first) > 0;
  // Stores the declared revision beside the commit, because the next run compares that revision to
  // decide whether the pin still counts.
  lock::LockedPackage entry{git.url, git.revision, commit};
  const auto previous = lock.packages.find(name);
  if (previous == lock.packages.end() || previous->second != entry) {
    lock.packages[name] = std::move(entry);
    changed = true;
  }
  return changed;
}

}  // namespace

karvo::Result<void, std::vector<std::string>> sync(const fs::path& root, const OnInstalled& on_installed,
                                                   const GitProgram& program) {
  diag::Diagnostics scratch;
  const std::vector<Declared> all = declared(root, scratch);
  // Declarations with errors end the sync as a success before the lock is loaded; the findings
  // stay in `scratch`.
  if (scratch.has_errors()) return {};
  auto lock = lock::Lock::load(root);
  if (!lock) return karvo::unexpected(std::vector<std::string>{lock.error()});
  std::vector<std::string> errors;
  bool changed = false;
  for (const Declared& declaration : all) {
    const auto* git = std::get_if<GitSource>(&declaration.source);
    if (git == nullptr) continue;
    if (sync_one(root, *git, *lock, errors, on_installed, program)) changed = true;
  }
  if (changed) {
    // Saved even when some packages failed, so the pins of those that did install are kept.
    auto saved = lock->save(root);
    if (!saved) errors.push_back(saved.error());
  }
  if (!errors.empty()) return karvo::unexpected(std::move(errors));
  return {};
}

}  // namespace karvo_core::packages
