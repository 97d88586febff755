/*
 * Checks how declared packages are read from a project's YAML files, resolved to folders of
 * macros, and installed with git. `declare` writes those files; `declared` parses them for
 * `resolve`, which reports problems as diagnostics, while `sync` fetches the git packages and
 * records them in karvo.lock. The git tests run against real repositories in the temp folder:
 * `make_repo` creates a working copy and its bare clone, and `advance` adds a commit to both, so
 * it needs `make_repo` to have run for the same name. `sync_now` runs the sync and collects its
 * progress lines in `installed_`.
 */
#include <sys/stat.h>

#include "fixture.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/packages/git.h"
#include "karvo-core/packages/packages.h"
#include "tests/support/paths.h"

namespace karvo_core::packages {
namespace {

namespace fs = std::filesystem;
using karvo::test::read_file;
using karvo::test::write_file;

// Renders diagnostics as text, so one comparison covers severity, code, place, message and order.
std::vector<std::string> texts(const diag::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto& item : diagnostics) out.push_back(diag::to_text(item));
  return out;
}

// A project folder and local bare git repositories, all under one temp folder.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    // root() dereferences the result, so the folder has to be checked first.
    ASSERT_TRUE(folder_);
    fs::create_directories(root());
  }

  fs::path root() const { return folder_->path() / "project"; }

  // Output is discarded, so a failure shows just the command. The assertion leaves this function
  // alone: a helper that calls it carries on with its next step.
  void sh(const std::string& command) {
    const auto result = karvo::test::run_command(command + " >/dev/null 2>&1");
    ASSERT_EQ(result.status, 0) << command;
  }

  // A bare repository `<name>.git` holding a package called `package` with one
  // macro file, tagged 1.0; returns its file:// address.
  std::string make_repo(const std::string& name, const std::string& package) {
    const fs::path work = folder_->path() / ("work-" + name);
    // The package name is separate from the repository's name, which lets a test use a valid
    // repository with an invalid package name.
    write_file(work / "karvo_package.yml", "name: " + package + "\n");
    write_file(work / "macros" / "b.sql", "{% macro b() %}1{% endmacro %}");
    // A nested macro and a file that isn't a macro give the repository more than the simplest
    // layout.
    write_file(work / "macros" / "nested" / "a.sql", "{% macro a() %}2{% endmacro %}");
    write_file(work / "macros" / "notes.txt", "not a macro");
    commit(work, "1.0");
    sh("git clone --quiet --bare " + work.string() + " " + bare(name).string());
    return "file://" + bare(name).string();
  }

  // Creates the repository on the first call and reuses it later, so the same helper serves
  // `make_repo` and `advance`. The identity is given on the command line because the machine may
  // have none configured. `tag` doubles as the commit message.
  void commit(const fs::path& work, const std::string& tag) {
    sh("cd " + work.string() + " && (test -d .git || git init --quiet) && git add -A && git -c user.name=t "
       "-c user.email=t@example.com commit --quiet -m " + tag + " && git tag " + tag);
  }

  // A second commit tagged 2.0, pushed to the bare repository.
  void advance(const std::string& name) {
    const fs::path work = folder_->path() / ("work-" + name);
    write_file(work / "macros" / "c.sql", "{% macro c() %}3{% endmacro %}");
    commit(work, "2.0");
    // The target branch is spelled out, so the push doesn't depend on what git calls the initial
    // branch of the working copy.
    sh("cd " + work.string() + " && git push --quiet --tags " + bare(name).string() + " HEAD:refs/heads/master");
  }

  fs::path bare(const std::string& name) const { return folder_->path() / (name + ".git"); }

  void declare(const std::string& file, const std::string& text) { write_file(root() / file, text); }

  // Clears the lines of the previous run first, so an empty `installed_` afterwards means that
  // this run reported no install. The callback gets a view, and emplace_back copies it into a
  // string of its own.
  karvo::Result<void, std::vector<std::string>> sync_now(const GitProgram& program = {}) {
    installed_.clear();
    return sync(root(), [this](std::string_view text) { installed_.emplace_back(text); }, program);
  }

  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
  std::vector<std::string> installed_;
};

TEST_F(Packages, DeclarationsReportWhatIsWrong) {
  const struct {
    const char* name;
    const char* dependencies;
    std::vector<std::string> expected;
  } cases[] = {
      {"not a list", "x: 1\npackages:\n  git: a\n", {"error[invalid-packages]: dependencies.yml:2: `packages` must be a list"}},
      {"empty value", "packages:\n", {"error[invalid-packages]: dependencies.yml:1: `packages` must be a list"}},
      {"git without revision", "packages:\n  - git: https://x/a.git\n",
       {"error[invalid-packages]: dependencies.yml:1: git package `https://x/a.git` needs a `revision` (a tag, branch "
        "or commit)"}},
      {"git and local", "packages:\n  - git: a\n    revision: b\n    local: c\n",
       {"error[invalid-packages]: dependencies.yml:1: each package needs exactly one of `git:` (with `revision:`) or "
        "`local:`"}},
      {"neither", "packages:\n  - revision: b\n",
       {"error[invalid-packages]: dependencies.yml:1: each package needs exactly one of `git:` (with `revision:`) or "
        "`local:`"}},
      {"registry package", "packages:\n  - package: finance\n",
       {"error[invalid-packages]: dependencies.yml:1: `package: finance`: registry packages aren't available yet; use "
        "`git:` or `local:`"}},
      {"fine", "packages:\n  - local: pkgs/a\n  - git: https://x/a.git\n    revision: main\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    declare("dependencies.yml", c.dependencies);
    // Fresh for each case, so findings don't carry over. The returned list is ignored because just
    // the messages matter here.
    diag::Diagnostics diagnostics;
    [[maybe_unused]] auto all = declared(root(), diagnostics);
    EXPECT_EQ(texts(diagnostics), c.expected);
  }
}

TEST_F(Packages, DeclarationsAcrossBothFilesMerge) {
  // Three outcomes in one go: `a.git` appears in both files with revisions 1.0 and 2.0, which is a
  // conflict; `pkgs/a` is declared identically twice and merges silently; `b.git` is new in the
  // second file.
  declare("dependencies.yml", "packages:\n  - git: https://x/a.git\n    revision: '1.0'\n  - local: pkgs/a\n");
  declare("packages.yml",
          "packages:\n  - git: https://x/a.git\n    revision: '2.0'\n  - local: pkgs/a\n  - git: https://x/b.git\n"
          "    revision: main\n");
  diag::Diagnostics diagnostics;
  const auto all = declared(root(), diagnostics);
  EXPECT_EQ(texts(diagnostics), (std::vector<std::string>{"error[conflicting-packages]: packages.yml:1: this package "
                                                          "is also declared in dependencies.yml with a different "
                                                          "revision"}));
  // After the conflict the declaration from dependencies.yml stands, so `a.git` keeps 1.0. Each
  // result names the file it came from.
  EXPECT_EQ(all, (std::vector<Declared>{{"dependencies.yml", GitSource{"https://x/a.git", "1.0"}},
                                        {"dependencies.yml", LocalSource{"pkgs/a"}},
                                        {"packages.yml", GitSource{"https://x/b.git", "main"}}}));
}

TEST_F(Packages, ResolvesLocalPackagesAndReportsBadOnes) {
  write_file(root() / "pkgs" / "fin" / "karvo_package.yml", "name: finance\n");
  // Empty files will do, since the test compares macro paths and not contents.
  write_file(root() / "pkgs" / "fin" / "macros" / "z.sql", "");
  write_file(root() / "pkgs" / "fin" / "macros" / "a" / "b.sql", "");
  // The suffix match is case-sensitive: this file must be missing from the macros found below.
  write_file(root() / "pkgs" / "fin" / "macros" / "upper.SQL", "");
  write_file(root() / "pkgs" / "twin" / "karvo_package.yml", "name: finance\n");
  write_file(root() / "pkgs" / "digit" / "karvo_package.yml", "name: 9lives\n");
  write_file(root() / "pkgs" / "dash" / "karvo_package.yml", "name: sales-macros\n");
  write_file(root() / "pkgs" / "nameless" / "karvo_package.yml", "title: x\n");
  fs::create_directories(root() / "pkgs" / "bare");
  const auto local = [](std::string path) { return Declared{"packages.yml", LocalSource{std::move(path)}}; };
  diag::Diagnostics diagnostics;
  // Eight declarations give one package and seven errors, in declaration order. A bad package
  // doesn't stop the ones after it, and of the two named `finance` the first is kept.
  const auto packages =
      resolve(root(), {local("pkgs/fin"), local("pkgs/twin"), local("pkgs/digit"), local("pkgs/dash"),
                       local("pkgs/nameless"), local("pkgs/bare"), local("pkgs/gone"),
                       {"packages.yml", GitSource{"https://x/a.git", "main"}}},
              diagnostics);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].name, "finance");
  // Macros are found in subfolders too and come in path order: `a/b.sql` before `z.sql`, though
  // they were written the other way round.
  EXPECT_EQ(packages[0].macros, (std::vector<fs::path>{root() / "pkgs/fin/macros/a/b.sql", root() / "pkgs/fin/macros/z.sql"}));
  const std::string pkgs = (root() / "pkgs").string();
  EXPECT_EQ(texts(diagnostics),
            (std::vector<std::string>{
                "error[duplicate-package]: packages.yml: two packages are named `finance` (" + pkgs + "/fin and " + pkgs +
                    "/twin)",
                "error[invalid-package]: packages.yml: " + pkgs + "/digit/karvo_package.yml: package name `9lives` must "
                                                                  "be letters, digits and `_`",
                "error[invalid-package]: packages.yml: " + pkgs + "/dash/karvo_package.yml: package name `sales-macros` "
                                                                  "must be letters, digits and `_`",
                "error[invalid-package]: packages.yml: " + pkgs + "/nameless/karvo_package.yml: missing field `name`",
                "error[invalid-package]: packages.yml: " + pkgs + "/bare has no karvo_package.yml",
                "error[package-missing]: packages.yml: local package `pkgs/gone` doesn't exist",
                "error[package-missing]: packages.yml: the package from https://x/a.git isn't installed; run `karvo deps`"}));
}

TEST_F(Packages, BaseNamesOfAddresses) {
  // Trailing slashes and a `.git` ending are dropped, then the part after the last `/`, `:` or `\`
  // is taken. Characters other than letters, digits, `_` and `-` are left out, so `we!rd name`
  // becomes `werdname`.
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {{"https://x/team/sales-macros.git/", "sales-macros"},
               {"git@host:team/sales-macros.git", "sales-macros"},
               {"host:sales-macros", "sales-macros"},
               {"C:\\repos\\fin_pkg\\", "fin_pkg"},
               {"https://x/we!rd name", "werdname"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(base_name(c.url), c.expected);
  }
}

TEST_F(Packages, SyncInstallsPinsAndRestoresPinnedCommits) {
  const std::string url = make_repo("fin", "finance");
  declare("dependencies.yml", "packages:\n  - git: " + url + "\n    revision: '1.0'\n");
  auto first = sync_now();
  ASSERT_TRUE(first) << first.error()[0];
  auto lock = lock::Lock::load(root());
  ASSERT_TRUE(lock);
  // The lock is keyed by the name in karvo_package.yml, `finance`, not by the repository's name
  // `fin`.
  const lock::LockedPackage pinned = lock->packages.at("finance");
  EXPECT_EQ(pinned.git, url);
  EXPECT_EQ(pinned.revision, "1.0");
  // The lock holds the full commit id of 40 hex digits; the progress line checked next shows its
  // first 12.
  EXPECT_EQ(pinned.commit.size(), 40u);
  EXPECT_EQ(installed_, (std::vector<std::string>{"package `finance` from " + url + " at 1.0 (" +
                                                  pinned.commit.substr(0, 12) + ")"}));
  const fs::path dir = installed_dir(root(), "finance");
  // The installed folder records its commit in this file, as the repository data itself isn't
  // kept.
  EXPECT_EQ(read_file(dir / ".karvo_commit"), pinned.commit);
  EXPECT_FALSE(fs::exists(dir / ".git"));

  diag::Diagnostics diagnostics;
  const auto packages = resolve(root(), declared(root(), diagnostics), diagnostics);
  EXPECT_TRUE(diagnostics.is_empty());
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].dir, dir);

  const std::string lock_text = read_file(root() / "karvo.lock");
  // The pinned commit is already installed, so a second run succeeds without reporting any
  // install.
  ASSERT_TRUE(sync_now());
  EXPECT_TRUE(installed_.empty());

  // A moved tag doesn't move the project: the pinned commit comes back.
  advance("fin");
  // The working copy now stands at the 2.0 commit, so re-tagging moves 1.0 there. Replacing a tag
  // that the bare repository already has takes a forced push.
  sh("cd " + (folder_->path() / "work-fin").string() + " && git tag -f 1.0 && git push --quiet --force --tags " +
     bare("fin").string());
  // Removing the folder forces a real reinstall; otherwise the run could pass just by finding the
  // old files.
  fs::remove_all(dir);
  ASSERT_TRUE(sync_now());
  EXPECT_EQ(read_file(dir / ".karvo_commit"), pinned.commit);
  // c.sql came with the second commit, so its absence shows that the pin was followed and not the
  // moved tag.
  EXPECT_FALSE(fs::exists(dir / "macros" / "c.sql"));
  EXPECT_EQ(read_file(root() / "karvo.lock"), lock_text);

  // Changing the declared revision is what releases the pin: the lock then takes the new revision
  // and its commit.
  declare("dependencies.yml", "packages:\n  - git: " + url + "\n    revision: '2.0'\n");
  ASSERT_TRUE(sync_now());
  // Copied by value, because the loaded lock is a temporary that ends with this statement.
  const auto moved = lock::Lock::load(root())->packages.at("finance");
  EXPECT_EQ(moved.revision, "2.0");
  EXPECT_NE(moved.commit, pinned.commit);
  EXPECT_TRUE(fs::exists(dir / "macros" / "c.sql"));
}

TEST_F(Packages, SyncReportsFailuresPerPackage) {
  const std::string good = make_repo("good", "good_pkg");
  const std::string bad_name = make_repo("bad", "bad-name");
  // Three declarations that fail at different stages: the first clones but has an invalid package
  // name, the second has no revision `nope` to check out, and the third points at a repository
  // that doesn't exist. One error per package is expected, in this order.
  declare("dependencies.yml", "packages:\n  - git: " + bad_name + "\n    revision: '1.0'\n  - git: " + good +
                                  "\n    revision: nope\n  - git: " + good + "x\n    revision: '1.0'\n");
  auto result = sync_now();
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().size(), 3u);
  // Just the start and end are compared, since the text between them depends on where the package
  // was checked out.
  EXPECT_TRUE(result.error()[0].starts_with("package from " + bad_name + ": ")) << result.error()[0];
  EXPECT_TRUE(result.error()[0].ends_with("karvo_package.yml: package name `bad-name` must be letters, digits and `_`"));
  EXPECT_TRUE(result.error()[1].starts_with("package from " + good + ": git checkout --quiet nope: ")) << result.error()[1];
  EXPECT_TRUE(result.error()[2].starts_with("package from " + good + "x: git clone --quiet -- " + good + "x ")) << result.error()[2];
  // None of the packages could be installed, so no lock may be written.
  EXPECT_FALSE(fs::exists(root() / "karvo.lock"));

  // Git would read a revision with a leading dash as an option. The expected message names no git
  // command, unlike the checkout failure above.
  declare("dependencies.yml", "packages:\n  - git: " + good + "\n    revision: --upload-pack=touch\n");
  auto option = sync_now();
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error(), (std::vector<std::string>{"package from " + good +
                                                      ": revision `--upload-pack=touch` can't start with `-`"}));

  declare("dependencies.yml", "packages:\n  - git: " + good + "\n    revision: '1.0'\n");
  // Points the sync at a program that doesn't exist, which imitates a machine without git.
  auto no_git = sync_now(GitProgram{(folder_->path() / "no-such-git").string()});
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error(), (std::vector<std::string>{"package from " + good +
                                                      ": git isn't installed (needed for git packages); install git, "
                                                      "or use a `local:` package"}));
  diag::Diagnostics diagnostics;
  // None of the failed runs may leave something that passes for an installed package, so resolving
  // still reports it as missing.
  [[maybe_unused]] auto packages = resolve(root(), declared(root(), diagnostics), diagnostics);
  EXPECT_EQ(texts(diagnostics), (std::vector<std::string>{"error[package-missing]: dependencies.yml: the package from " +
                                                          good + " isn't installed; run `karvo deps`"}));
}

TEST_F(Packages, SyncLeavesAnUnreadableLockAlone) {
  const std::string url = make_repo("fin", "finance");
  declare("dependencies.yml", "packages:\n  - git: " + url + "\n    revision: '1.0'\n");
  // The unclosed bracket makes the YAML invalid. Carrying on as if there were no lock would
  // overwrite the pins of a file that a user may just have to repair.
  write_file(root() / "karvo.lock", "packages: [broken\n");
  auto result = sync_now();
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().size(), 1u);
  EXPECT_TRUE(result.error()[0].starts_with("karvo.lock: "));
  EXPECT_EQ(read_file(root() / "karvo.lock"), "packages: [broken\n");
}

TEST_F(Packages, CopiesWithoutLinksAndRemovesProtectedTrees) {
  const fs::path from = folder_->path() / "from";
  write_file(from / "a" / "file.sql", "x");
  write_file(from / ".git" / "config", "x");
  // In submodules and linked worktrees `.git` is a file that points elsewhere, so both forms have
  // to be skipped, at the top and further down.
  write_file(from / "a" / ".git", "gitdir: elsewhere");
  fs::create_symlink("/etc/passwd", from / "a" / "passwd.sql");
  fs::create_directory_symlink("/etc", from / "etc");
  const fs::path to = folder_->path() / "to";
  ASSERT_TRUE(copy_tree(from, to));
  EXPECT_TRUE(fs::exists(to / "a" / "file.sql"));
  EXPECT_FALSE(fs::exists(to / ".git"));
  EXPECT_FALSE(fs::exists(to / "a" / ".git"));
  // symlink_status looks at the link itself. A plain exists() follows it, so a copied link with a
  // missing target would look like no link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "a" / "passwd.sql")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "etc")));

  // Write-protected files and folders, as git leaves its objects.
  fs::permissions(to / "a" / "file.sql", fs::perms::owner_read);
  // Entries can't be deleted from a folder without write permission, so the removal has to restore
  // it first.
  fs::permissions(to / "a", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path outside = folder_->path() / "outside.txt";
  write_file(outside, "keep");
  fs::permissions(outside, fs::perms::owner_read);
  // Changing permissions follows links. A removal that made entries writable without regard to
  // links would alter this file outside the tree, which the permission check below would show.
  fs::create_symlink(outside, to / "link");
  ASSERT_TRUE(remove_dir_force(to));
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms::owner_read);
  fs::permissions(outside, fs::perms::owner_all);
  // A folder that doesn't exist counts as a failure, not as already removed.
  EXPECT_FALSE(remove_dir_force(folder_->path() / "missing"));
}

}  // namespace
}  // namespace karvo_core::packages
