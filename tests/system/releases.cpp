/*
 * Builds release archives and publishes them as files in the folder a MockServer serves.
 * release_with() packs the program with tar_gz() and pairs the archive with its checksum list;
 * publish() writes each asset, then a JSON listing whose urls point at those files. The listing
 * goes last, once the assets it names are in place. Check started() before publish(), which uses
 * the folder and the server without checking them.
 */
#include "releases.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "karvo-core/manager/fetch.h"
#include "karvo-crypto/digest.h"
#include "tests/support/paths.h"

namespace karvo::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The listing file the stand-in serves for the program's own repository.
std::string listing_name() {
  // The name has to be a single file in the served folder, so slashes go: owner/repo becomes
  // owner_repo_releases.json.
  std::string name(karvo_core::manager::release_repository());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + "_releases.json";
}

}  // namespace

std::string tar_gz(const std::vector<ArchivedFile>& files) {
  auto staging = TempDir::create();
  if (!staging) return "";
  std::string paths;
  for (const ArchivedFile& file : files) {
    const fs::path at = staging->path() / "in" / file.path;
    fs::create_directories(at.parent_path());
    // With a link_target set, the entry's `bytes` are ignored.
    if (file.link_target.empty()) {
      std::ofstream(at, std::ios::binary) << file.bytes;
    } else {
      fs::create_symlink(file.link_target, at);
    }
    // Naming each file, rather than the folder, keeps the archive in the order of `files` and free
    // of separate directory entries.
    paths += fmt::format(" '{}'", file.path);
  }
  const fs::path out = staging->path() / "out.tar.gz";
  // With -C the entries keep their relative paths, such as karvo-0.0.2/karvo, and the staging
  // folder's path stays out of the archive.
  const CommandOutput made = run_command(
      fmt::format("tar -C '{}' -cf - {} | gzip -c > '{}'", (staging->path() / "in").string(), paths, out.string()));
  EXPECT_EQ(made.status, 0);
  return read_all(out);
}

std::string sums_line(const std::string& name, const std::string& bytes) {
  return fmt::format("{}  {}\n", karvo_crypto::sha256_hex(bytes), name);
}

std::string archive_name(const std::string& version) { return fmt::format("karvo-{}-linux-x86_64.tar.gz", version); }

PublishedRelease release_with(const std::string& tag, const std::string& version, const std::string& program,
                              const std::string& receipt) {
  std::vector<ArchivedFile> files{{fmt::format("karvo-{}/karvo", version), program, ""}};
  if (!receipt.empty()) files.push_back({fmt::format("karvo-{}/karvo-receipt.json", version), receipt, ""});
  const std::string archive = tar_gz(files);
  const std::string name = archive_name(version);
  // The list opens with an entry for a file that isn't among the assets, so a reader has to find
  // its line by name.
  return PublishedRelease{tag,
                          {{"SHA256SUMS", sums_line("karvo-other.zip", "zip") + sums_line(name, archive)},
                           {name, archive}}};
}

ReleaseServer::ReleaseServer() {
  // Without a folder server_ stays null, and started() then returns false.
  if (!served_) return;
  server_ = std::make_unique<MockServer>(served_->path());
}

void ReleaseServer::publish(const std::vector<PublishedRelease>& releases) {
  nlohmann::json listing = nlohmann::json::array();
  for (const PublishedRelease& release : releases) {
    nlohmann::json entry = {{"tag_name", release.tag}, {"draft", release.draft}, {"assets", nlohmann::json::array()}};
    for (const auto& [name, bytes] : release.assets) {
      // The tag keeps assets of the same name apart: v0.0.2_SHA256SUMS and v0.0.1_SHA256SUMS are
      // two files, where a bare SHA256SUMS would be overwritten by the later release.
      const std::string file = release.tag + "_" + name;
      serve(file, bytes);
      entry["assets"].push_back({{"name", name}, {"url", server_->base() + "/files/" + file}});
    }
    listing.push_back(entry);
  }
  serve_listing(listing.dump());
}

void ReleaseServer::serve_listing(const std::string& text) { serve(listing_name(), text); }

void ReleaseServer::serve(const std::string& name, const std::string& bytes) {
  // Serving a name again replaces its content, so a second publish() swaps the listing, while
  // asset files from the first stay unless their names recur.
  std::ofstream(served_->path() / name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace karvo::test
