/*
 * Checks which digests download_verified accepts or refuses, with the exact error texts, and what
 * digests_to_record keeps. The fixture writes a small program into a temporary directory and uses
 * its path as the artifact address, so fetch reads it from disk and no network is needed. Two
 * tables of cases vary the published digest, the checksum file and the lock around that one
 * program.
 */
#include "karvo-core/manager/download.h"

#include <gtest/gtest.h>

#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"

namespace karvo_core::manager {
namespace {

using karvo_crypto::sha256_hex;

// The one platform the fixture's versions have a build for; asking for another must fail.
constexpr const char* kHere = "linux-x86_64";

class DownloadVerified : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test here if the directory couldn't be created, since path() dereferences dir_.
    ASSERT_TRUE(dir_);
    program_ = path("karvo-plugin-csv");
    ASSERT_TRUE(karvo::write_file_atomically(program_, "program bytes"));
  }
  std::string path(const std::string& name) { return (dir_->path() / name).string(); }
  // Writes a file and returns its path, so a case can name a checksum file inline in its table
  // row.
  std::string file(const std::string& name, std::string_view text) {
    EXPECT_TRUE(karvo::write_file_atomically(path(name), text));
    return path(name);
  }
  // Builds version 1.2.0 with the given artifact as its single build, which is where the "1.2.0"
  // in the expected messages comes from.
  IndexVersion version(Artifact artifact) {
    return IndexVersion{*semver::parse_version("1.2.0"), {{kHere, std::move(artifact)}}, 0};
  }

  karvo::Result<karvo::TempDir> dir_ = karvo::TempDir::create();
  std::string program_;
  // The digest of the exact text SetUp writes to program_; the two must change together.
  const std::string digest_ = sha256_hex("program bytes");
  const std::string other_ = sha256_hex("other");
  IndexPackage package_{"csv", "", {}, {}};
  FetchSettings settings_;
};

TEST_F(DownloadVerified, AcceptsMatchingOrUnpublishedDigests) {
  std::string upper = digest_;
  // The registry may publish upper-case hex. The case passes because same_digest ignores case,
  // while the returned digest is still the lower-case one computed from the bytes.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    Artifact artifact;
    std::optional<lock::Checksums> locked;
  } cases[] = {
      {"nothing published", {program_, "", {}}, std::nullopt},
      {"upper-case digest", {program_, upper, {}}, std::nullopt},
      {"checksum file with name", {program_, "", file("a.sha256", digest_ + "  karvo-plugin-csv\n")},
       std::nullopt},
      {"pinned only", {program_, "", {}}, lock::Checksums::from_map({{kHere, digest_}})},
      {"legacy pin only", {program_, "", {}}, lock::Checksums::legacy_only(digest_)},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, as the assertions below are shared by all rows.
    SCOPED_TRACE(c.name);
    auto got = download_verified(package_, version(c.artifact), c.locked, kHere, settings_);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->bytes, "program bytes");
    EXPECT_EQ(got->digest, digest_);
  }
}

TEST_F(DownloadVerified, RefusesWrongOrConflictingDigests) {
  // No file is ever created at this path. The conflict cases use it as the artifact address: if
  // the pins were checked after the fetch, the error would be "can't read" instead of the
  // conflict. The last case uses it as an unreadable checksum file.
  const std::string missing = path("never-fetched");
  const std::string label = "plugin package `csv` 1.2.0";
  const std::string conflict =
      label + ": the registry's checksum doesn't match karvo.lock; refusing to install";
  const struct {
    const char* name;
    Artifact artifact;
    std::optional<lock::Checksums> locked;
    std::string error;
  } cases[] = {
      {"tampered", {program_, other_, {}}, std::nullopt,
       "checksum mismatch for " + label + " (expected " + other_ + ", got " + digest_ +
           "); the download was discarded"},
      {"empty checksum file", {program_, "", file("empty.sha256", "")}, std::nullopt,
       "checksum mismatch for " + label + " (expected , got " + digest_ +
           "); the download was discarded"},
      {"registry disagrees with pin", {missing, digest_, {}},
       lock::Checksums::from_map({{kHere, other_}}), conflict},
      {"registry disagrees with legacy pin", {missing, digest_, {}},
       lock::Checksums::legacy_only(other_), conflict},
      {"pinned digest differs", {program_, "", {}}, lock::Checksums::from_map({{kHere, other_}}),
       "checksum mismatch for " + label + " (expected " + other_ + ", got " + digest_ +
           "); the download was discarded"},
      {"legacy pin differs, nothing published", {program_, "", {}},
       lock::Checksums::legacy_only(other_),
       "checksum mismatch for " + label + " (expected " + other_ + ", got " + digest_ +
           "); the download was discarded"},
      {"checksum file unreadable", {program_, "", missing}, std::nullopt,
       "can't read " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = download_verified(package_, version(c.artifact), c.locked, kHere, settings_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // The version has no macOS build, so the lookup by platform key fails before any digest or file
  // is read.
  auto elsewhere = download_verified(package_, version({program_, "", {}}), std::nullopt,
                                     "macos-x86_64", settings_);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), label + " has no build for macos-x86_64");
}

TEST(DigestsToRecord, KeepsPublishedAndOtherPinnedPlatforms) {
  // Linux has a published digest and macOS has none, so the macOS entry in the first result can
  // only come from the lock.
  IndexVersion version{*semver::parse_version("1.0.0"),
                       {{"linux-x86_64", {"u", "AA", {}}}, {"macos-x86_64", {"u", "", {}}}},
                       0};
  const auto recorded = digests_to_record(
      version, lock::Checksums::from_map({{"macos-x86_64", "cc"}, {"linux-x86_64", "dd"}}),
      "linux-x86_64", "ee");
  // For Linux, "ee" wins over the published "AA" and the locked "dd"; "cc" survives because
  // nothing else names macOS.
  EXPECT_EQ(recorded.entries(), (std::map<std::string, std::string>{{"linux-x86_64", "ee"},
                                                                    {"macos-x86_64", "cc"}}));
  const auto legacy = digests_to_record(version, lock::Checksums::legacy_only("ff"),
                                        "linux-x86_64", "ee");
  // The legacy digest "ff" isn't carried over once a digest for a named platform is recorded.
  EXPECT_EQ(legacy.entries(), (std::map<std::string, std::string>{{"linux-x86_64", "ee"}}));
}

}  // namespace
}  // namespace karvo_core::manager
