/*
 * Tests the target folder functions against real folders and links in a temporary directory. The
 * fixture builds a small project and a home folder beside it, and `resolve_cli` runs `resolve` on
 * a single command line value there. Refusals are compared as complete messages, so a change of
 * wording in the code has to be made here too. The later tests cover the order of sources, the
 * path helpers, the cycle of `ensure` and `clean_dir`, and reading the project file.
 */
#include "karvo-core/target/target.h"

#include <fstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"

namespace karvo_core::target {
namespace {
namespace fs = std::filesystem;

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = karvo::TempDir::create();
    ASSERT_TRUE(dir);
    // Kept in a member, so the TempDir object lives as long as the test that uses its path; it is
    // optional because it is only obtained here.
    dir_.emplace(std::move(*dir));
    // The temporary directory may itself be reached through a link. Without this, paths built from
    // `base_` would differ from the results of `target::canonical`.
    base_ = fs::canonical(dir_->path());
    root_ = base_ / "proj";
    fs::create_directories(root_ / "reports");
    fs::create_directories(base_ / "home");
  }
  karvo::Result<ResolvedTarget> resolve_cli(const std::string& value) {
    return resolve(root_, value, std::nullopt, Environment{std::nullopt, base_ / "home"});
  }

  std::optional<karvo::TempDir> dir_;
  fs::path base_;
  fs::path root_;
};

TEST_F(TargetTest, RefusesPlacesWhereGeneratedFilesWouldMix) {
  fs::create_directory_symlink(root_, base_ / "link-to-root");
  // `sneaky/new/out` names no reserved folder and doesn't fully exist; it is refused only because
  // the existing link resolves to `reports` before the missing names are appended.
  fs::create_directory_symlink(root_ / "reports", root_ / "sneaky");
  const std::string reserved = "is inside `{}/`; generated files there would be read as project files";
  const struct {
    std::string value;
    std::string reason;
  } cases[] = {
      {"", "is empty"},
      {"  ", "is empty"},
      {"s3://bucket/out", "is a URL; the target path must be a local or mounted path (a Databricks Volume under "
                          "/Volumes/..., an NFS/EFS share, a gcsfuse mount). To copy outputs to object storage, "
                          "deliver them with a destination"},
      {"my-data://x", "is a URL; the target path must be a local or mounted path (a Databricks Volume under "
                      "/Volumes/..., an NFS/EFS share, a gcsfuse mount). To copy outputs to object storage, "
                      "deliver them with a destination"},
      {".", "is the project root; generated files can't mix with the project's sources"},
      {root_.string(), "is the project root; generated files can't mix with the project's sources"},
      {(base_ / "link-to-root").string(), "is the project root; generated files can't mix with the project's sources"},
      {"..", "contains the project; pick a folder outside it, or one inside it such as `target`"},
      {"/", "contains the project; pick a folder outside it, or one inside it such as `target`"},
      {"reports/out", "is inside `reports/`; generated files there would be read as project files"},
      {"./macros", "is inside `macros/`; generated files there would be read as project files"},
      {"lookups", "is inside `lookups/`; generated files there would be read as project files"},
      {"karvo_deps/cache", "is inside `karvo_deps/`; generated files there would be read as project files"},
      {"sneaky/new/out", "is inside `reports/`; generated files there would be read as project files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto result = resolve_cli(c.value);
    ASSERT_FALSE(result);
    // The message must quote the value as it was given, not the joined and cleaned path.
    EXPECT_EQ(result.error(), "--target-path: target path `" + c.value + "` " + c.reason);
  }
}

TEST_F(TargetTest, AcceptsFoldersInsideOrOutside) {
  const struct {
    std::string value;
    fs::path expected;
  } cases[] = {
      {"target", root_ / "target"},
      {"build//x/../y/", root_ / "build/y"},
      {(base_ / "out").string(), base_ / "out"},
      {"~/out", base_ / "home/out"},
      {"~user/out", root_ / "~user/out"},
      {"c://x", root_ / "c:/x"},
      {"1ab://x", root_ / "1ab:/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto result = resolve_cli(c.value);
    ASSERT_TRUE(result) << result.error();
    // Paths compare by component, and a trailing slash adds an empty one, so this also shows that
    // `build//x/../y/` loses its final slash.
    EXPECT_EQ(result->path, c.expected);
    EXPECT_EQ(result->source, Source::CommandLine);
  }
}

TEST_F(TargetTest, ChoosesTheFirstSourceGiven) {
  // Set but empty, which has to behave like an unset variable; the single space in `blank_env` is
  // a chosen value instead and gets refused.
  const Environment empty_env{std::string(), std::nullopt};
  const Environment blank_env{std::string(" "), std::nullopt};
  const Environment set_env{std::string("env-out"), std::nullopt};
  auto by_project = resolve(root_, std::nullopt, "proj-out", empty_env);
  ASSERT_TRUE(by_project);
  EXPECT_EQ(by_project->source, Source::ProjectFile);
  EXPECT_EQ(by_project->path, root_ / "proj-out");
  auto by_env = resolve(root_, std::nullopt, "proj-out", set_env);
  EXPECT_EQ(by_env->source, Source::Environment);
  auto blank = resolve(root_, std::nullopt, "proj-out", blank_env);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "KARVO_TARGET_PATH: target path ` ` is empty");
  auto by_cli = resolve(root_, "cli-out", "proj-out", set_env);
  EXPECT_EQ(by_cli->source, Source::CommandLine);
  auto by_default = resolve("rel/proj", std::nullopt, std::nullopt, empty_env);
  EXPECT_EQ(by_default->path, fs::path("rel/proj/target"));
  EXPECT_EQ(by_default->source, Source::Default);
  auto from_file = resolve(root_, std::nullopt, ".", empty_env);
  EXPECT_EQ(from_file.error(),
            "`target_path` in karvo_project.yml: target path `.` is the project root; generated files can't mix "
            "with the project's sources");
}

TEST_F(TargetTest, CleanAndInside) {
  EXPECT_EQ(target::clean("/a/./b/../c//"), fs::path("/a/c"));
  EXPECT_EQ(target::clean("a/.."), fs::path());
  EXPECT_EQ(target::clean("../x"), fs::path("../x"));
  EXPECT_EQ(inside(root_, root_ / "target/x"), fs::path("target/x"));
  // An empty path means the same folder, and must stay distinct from the `nullopt` for a path
  // elsewhere.
  EXPECT_EQ(inside(root_, root_), fs::path());
  EXPECT_EQ(inside(root_, base_ / "elsewhere"), std::nullopt);
  // Neither `not` nor `yet` exists, so both names must come back in order behind the resolved
  // root.
  EXPECT_EQ(target::canonical(root_ / "not/yet"), root_ / "not/yet");
}

TEST_F(TargetTest, EnsureMarksOnlyFoldersItCreates) {
  const fs::path fresh = base_ / "fresh/out";
  ASSERT_TRUE(ensure(fresh));
  EXPECT_TRUE(fs::is_regular_file(fresh / ".karvo_target"));
  std::ifstream marker(fresh / ".karvo_target");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "KARVO writes its generated files here; `karvo clean` may delete this folder.\n");
  const fs::path existing = base_ / "existing";
  fs::create_directory(existing);
  // Succeeds without writing a marker, and that absence is what makes `clean_dir` refuse this
  // folder below.
  ASSERT_TRUE(ensure(existing));
  EXPECT_FALSE(fs::exists(existing / ".karvo_target"));

  auto refused = clean_dir(root_, {existing, Source::CommandLine});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refusing to delete " + existing.string() +
                                 " (from --target-path): KARVO didn't create it (it has no .karvo_target file). "
                                 "Check the path, or delete the folder yourself");
  EXPECT_TRUE(fs::exists(existing));
  // The fallback is the opposite of the expected value, so a failed result can't pass as a match.
  // The same trick is used in the checks below.
  EXPECT_EQ(clean_dir(root_, {fresh, Source::CommandLine}).value_or(true), false);
  EXPECT_FALSE(fs::exists(fresh));
  // A second run on the deleted folder finds nothing to do and reports true.
  EXPECT_EQ(clean_dir(root_, {fresh, Source::CommandLine}).value_or(false), true);
  // Made without `ensure`, so it has no marker; being the default location is enough to allow the
  // deletion.
  fs::create_directories(root_ / "target/compiled");
  EXPECT_EQ(clean_dir(root_, {root_ / "target", Source::Default}).value_or(true), false);
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

TEST_F(TargetTest, ProjectValueReadsOnlyAStringTargetPath) {
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"name: x\ntarget_path: out\n", "out"}, {"target_path: !t out\n", "out"}, {"target_path: [a]\n", std::nullopt},
      {"a: [\n", std::nullopt},               {"name: x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before `project_value` reads it. Each row overwrites the one before.
    std::ofstream(root_ / "karvo_project.yml") << c.text;
    EXPECT_EQ(project_value(root_), c.expected);
  }
  fs::remove(root_ / "karvo_project.yml");
  EXPECT_EQ(project_value(root_), std::nullopt);
}

}  // namespace
}  // namespace karvo_core::target
