// Implementation details: the clone lives in a fresh 0700 folder (mkdtemp)
// rather than a folder of predictable name, so no other local user can plant
// content there; links in a clone are never followed, neither when copying
// the package nor when removing the clone.
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/packages/git.h"
#include "karvo-core/packages/packages.h"

namespace karvo_core::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommitFile = ".karvo_commit";

// Records which commit an installed tree came from, as bare text without a newline. Once a step
// fails the later ones are skipped, and the final test reports it.
karvo::Result<void> write_commit(const fs::path& dest, std::string_view commit) {
  std::ofstream out(dest / kCommitFile, std::ios::binary | std::ios::trunc);
  if (out) out.write(commit.data(), static_cast<std::streamsize>(commit.size()));
  // Closing flushes the buffer, so a write that fails only at that point, on a full disk for
  // example, is still caught by the test below.
  if (out) out.close();
  if (!out) return karvo::fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

// The steps after the clone exists; the caller removes the clone afterwards.
karvo::Result<std::pair<std::string, std::string>> install_clone(const fs::path& root, const fs::path& clone,
                                                                 std::string_view url, std::string_view revision,
                                                                 const GitProgram& program) {
  // `--` ends git's options, so an address starting with `-` is taken as an address. The checkout
  // below has no such guard and relies on `install_git` having refused revisions that start with
  // `-`.
  auto cloned = git({"clone", "--quiet", "--", std::string(url), clone.string()}, std::nullopt, program);
  if (!cloned) return karvo::fail(cloned.error());
  auto checked_out = git({"checkout", "--quiet", std::string(revision)}, clone, program);
  if (!checked_out) return karvo::fail(checked_out.error());
  // Turns the revision into the commit it stands for: a tag such as `v1.2` or a branch name
  // becomes the full hash, which is what gets recorded and returned.
  auto commit = git({"rev-parse", "HEAD"}, clone, program);
  if (!commit) return karvo::fail(commit.error());
  // Must follow the checkout, since the manifest is read from the requested revision, and comes
  // before the removal below, so a bad manifest leaves the installed package untouched. The name
  // is validated, which keeps `dest` a direct child of the packages folder.
  auto name = manifest_name(clone);
  if (!name) return karvo::fail(name.error());
  const fs::path dest = installed_dir(root, *name);
  // `copy_tree` only adds and overwrites, so files the new revision no longer has would stay
  // without this. The result isn't checked, so a package that was never installed doesn't stop
  // here.
  [[maybe_unused]] auto removed = remove_dir_force(dest);
  auto copied = copy_tree(clone, dest);
  if (!copied) return karvo::fail(fmt::format("can't install into {}: {}", dest.string(), copied.error().message()));
  // Comes after the copy, so a copy that fails never gets the new commit recorded, and a file of
  // that name inside the package is overwritten.
  auto written = write_commit(dest, *commit);
  if (!written) return karvo::fail(written.error());
  return std::pair{std::move(*name), std::move(*commit)};
}

}  // namespace

karvo::Result<void, std::error_code> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to, error);
  if (error) return karvo::unexpected(error);
  fs::directory_iterator it(from, error);
  if (error) return karvo::unexpected(error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return karvo::unexpected(error);
    const fs::path& source = it->path();
    // Tested at every level of the recursion, so nested repositories lose their `.git` too. The
    // match is on the whole name: `.gitignore` is copied.
    if (source.filename() == ".git") continue;
    // Looks at the entry itself; a plain `status` would follow a link and report its target, and
    // the link test below would never match.
    const fs::file_status status = it->symlink_status(error);
    if (error) return karvo::unexpected(error);
    // A link could point out of the package; the tree is copied without links.
    if (fs::is_symlink(status)) continue;
    const fs::path target = to / source.filename();
    if (fs::is_directory(status)) {
      auto copied = copy_tree(source, target);
      if (!copied) return copied;
      continue;
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) return karvo::unexpected(error);
  }
  // A failed `increment` turns the iterator into the end iterator, so the loop stops as if it were
  // done and the error only shows here.
  if (error) return karvo::unexpected(error);
  return {};
}

karvo::Result<void, std::error_code> remove_dir_force(const fs::path& dir) {
  std::error_code error;
  const fs::file_status top = fs::symlink_status(dir, error);
  if (error) return karvo::unexpected(error);
  // When `dir` is itself a link there is nothing to walk, and `remove_all` deletes just the link.
  if (fs::is_directory(top)) {
    constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::recursive_directory_iterator it(dir, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      const fs::file_status status = it->symlink_status(ignored);
      if (ignored || fs::is_symlink(status)) continue;
      // Entries can't be deleted from a folder that isn't writable, so the owner's write bit is
      // added where no write bit is set: 0555 becomes 0755. A failure here is ignored, because
      // `remove_all` has the last word on success.
      if ((status.permissions() & kAnyWrite) == fs::perms::none) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                        ignored);
      }
    }
  }
  fs::remove_all(dir, error);
  if (error) return karvo::unexpected(error);
  return {};
}

// Checks what it can before cloning, then leaves the git work to `install_clone` and clears the
// temporary folder whether that succeeded or not. It doesn't touch `karvo.lock`; pinning the
// returned commit is up to the caller.
karvo::Result<std::pair<std::string, std::string>> install_git(const fs::path& root, std::string_view url,
                                                               std::string_view revision,
                                                               const GitProgram& program) {
  const fs::path packages = root / "karvo_deps" / "packages";
  std::error_code error;
  fs::create_directories(packages, error);
  if (error) return karvo::fail(fmt::format("can't create {}: {}", packages.string(), error.message()));
  // A revision is passed to git as an argument of its own; one that starts
  // with `-` would be read as an option instead.
  if (revision.starts_with('-')) {
    return karvo::fail(fmt::format("revision `{}` can't start with `-`", revision));
  }
  // `base_name` strips separators, so the address can't add path segments to the prefix: process
  // 42 and an address ending in `/tools.git` give `karvo-package-42-tools-`.
  auto temporary = karvo::TempDir::create(fmt::format("karvo-package-{}-{}-", getpid(), base_name(url)));
  if (!temporary) return karvo::fail(temporary.error());
  const fs::path clone = temporary->path() / "clone";
  auto installed = install_clone(root, clone, url, revision, program);
  // Runs on success and failure alike and copes with write-protected files in the clone. A failed
  // cleanup doesn't turn a finished install into an error.
  [[maybe_unused]] auto removed = remove_dir_force(temporary->path());
  return installed;
}

}  // namespace karvo_core::packages
