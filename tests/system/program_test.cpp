// The built `karvo` updating itself: a copy of it in a temporary folder with a
// receipt beside it, so the program finds itself through the system and swaps
// its own file. The build output is only ever copied.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "karvo-base/temp_dir.h"
#include "karvo-core/manager/fetch.h"
#include "releases.h"
#include "tests/support/paths.h"

namespace karvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseReceipt = R"({"schema": 1, "source": "release_archive"})";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class CopiedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_);
    ASSERT_TRUE(server_.started());
    folder_ = fs::canonical(dir_->path()) / "install";
    fs::create_directory(folder_);
    // Readable by everyone, writable by its owner only: the unprivileged run can't write here.
    fs::permissions(dir_->path(), static_cast<fs::perms>(0755));
    fs::permissions(folder_, static_cast<fs::perms>(0755));
    fs::copy_file(KARVO_PROGRAM, program());
    std::ofstream(folder_ / "karvo-receipt.json") << kReleaseReceipt;
    size_bytes_ = fs::file_size(program());
  }

  fs::path program() const { return folder_ / "karvo"; }

  /// `karvo system update <arguments>` from the copy; `prefix` runs it through another program.
  CommandOutput update(const std::string& arguments, const std::string& prefix = "") const {
    return run_command(fmt::format(
        "cd '{}' && {} env -u NO_COLOR -u GITHUB_TOKEN -u SCOOP -u SCOOP_GLOBAL -u UV_TOOL_DIR -u PIPX_HOME "
        "KARVO_GITHUB_API_URL='{}' '{}' system update {} 2>&1 </dev/null",
        folder_.string(), prefix, server_.api(), program().string(), arguments));
  }

  Result<TempDir> dir_ = TempDir::create();
  ReleaseServer server_;
  fs::path folder_;
  std::uintmax_t size_bytes_ = 0;
};

TEST_F(CopiedProgram, ChecksThenReplacesItself) {
  const std::string script = "#!/bin/sh\necho karvo 0.0.2\n";
  const std::string receipt = R"({"schema": 1, "source": "release_archive", "version": "0.0.2"})";
  server_.publish({release_with("v0.0.2", "0.0.2", script, receipt),
                   release_with("v" KARVO_VERSION_TEXT, KARVO_VERSION_TEXT, "same program")});

  const CommandOutput checked = update("--check");
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "Update available: " KARVO_VERSION_TEXT " → 0.0.2, run `karvo system update`\n");
  EXPECT_EQ(fs::file_size(program()), size_bytes_);

  const CommandOutput updated = update("");
  EXPECT_EQ(updated.status, 0);
  EXPECT_EQ(updated.out, fmt::format("Updated karvo from " KARVO_VERSION_TEXT " to 0.0.2\n"
                                     "Release notes: https://github.com/{}/releases/tag/v0.0.2\n"
                                     "Standalone plugins aren't updated; run `karvo plugin update <plugin>` in a "
                                     "project to update them.\n",
                                     karvo_core::manager::release_repository()));
  EXPECT_EQ(read_all(program()), script);
  EXPECT_EQ(fs::status(program()).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(read_all(folder_ / "karvo-receipt.json"), receipt);
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"karvo", "karvo-receipt.json"}));
  EXPECT_EQ(run_command(fmt::format("'{}'", program().string())).out, "karvo 0.0.2\n");
}

TEST_F(CopiedProgram, UnwritableFolderIsReportedAndLeftAsItWas) {
  server_.publish({release_with("v0.0.2", "0.0.2", "#!/bin/sh\n", kReleaseReceipt)});
  // An unprivileged user can't write to a folder it doesn't own; as that user
  // the copy must fail before anything lands beside it.
  std::string prefix;
  if (::geteuid() == 0) {
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  } else {
    fs::permissions(folder_, static_cast<fs::perms>(0555));
  }
  const CommandOutput outcome = update("", prefix);
  fs::permissions(folder_, static_cast<fs::perms>(0755));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, fmt::format("     Error  the update failed: can't write to {} (permission denied); re-run with "
                                     "the permissions needed to change it (for example with sudo). Your existing "
                                     "karvo (" KARVO_VERSION_TEXT ") is untouched.\n",
                                     folder_.string()));
  EXPECT_EQ(fs::file_size(program()), size_bytes_);
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"karvo", "karvo-receipt.json"}));
}

}  // namespace
}  // namespace karvo::test
