/*
 * Builds the inputs of the installation tests and stands up the registry they download from. SetUp
 * makes the folders, starts the server over the served folder and derives the settings from its
 * address, so `url` and `package` work only after it has run. A test composes entries with
 * `package` and hands them to `serve_index`, which writes one JSON document through `serve` into
 * the served folder. `tar_gz` builds its archives in memory, ready to be served in the same way.
 */
#include "fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>

#include "karvo-base/atomic_file.h"

namespace karvo::test {
namespace {

namespace fs = std::filesystem;

// libarchive's write callback: `out` is the string passed to archive_write_open. Returning the
// full size reports the block as consumed.
la_ssize_t append_to(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // Turns off padding of the final block; otherwise zero bytes would follow the gzip stream up to
  // the block size.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &out, nullptr, append_to, nullptr);
  for (const ArchiveEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    if (item.link_target.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      // The tar header precedes the data and states its length, so the size must be set before the
      // header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.link_target.c_str());
    }
    archive_write_header(writer, entry);
    if (!item.bytes.empty()) archive_write_data(writer, item.bytes.data(), item.bytes.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end-of-archive marker and the gzip trailer into `out`, so it has to come
  // before the return.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed assertion leaves this helper but not the calling test, which runs on with the failure
// recorded.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(write_file_atomically(path, bytes)) << path;
}

std::string plugin_program() { return read_file(KARVO_INSTALL_PLUGIN_PATH); }

void InstallTest::SetUp() {
  ASSERT_TRUE(folder_);
  ASSERT_TRUE(served_);
  fs::create_directories(home());
  fs::create_directories(root());
  server_ = std::make_unique<MockServer>(served_->path());
  ASSERT_TRUE(server_->started());
  // These addresses contain the server's base, hence the assignment after it has started.
  settings_.fetch.registry_url = url("packages.json");
  settings_.fetch.github_api = server_->base() + "/api";
  settings_.fetch.github_web = server_->base() + "/web";
  settings_.environment.home = home();
  settings_.platform_key = "linux-x86_64";
}

void InstallTest::serve(const std::string& name, std::string_view bytes) {
  ASSERT_TRUE(write_file_atomically(served_->path() / name, bytes));
}

std::string InstallTest::url(const std::string& name) const { return server_->base() + "/files/" + name; }

void InstallTest::serve_index(const std::vector<nlohmann::json>& plugins, const std::string& name) {
  nlohmann::json document = nlohmann::json::object();
  document["schema"] = 1;
  document["plugins"] = nlohmann::json::array();
  for (const auto& entry : plugins) document["plugins"].push_back(entry);
  serve(name, document.dump());
}

nlohmann::json InstallTest::package(const std::string& name, const std::string& version, const std::string& file,
                                    const std::string& sha256, const std::vector<std::string>& provides) const {
  nlohmann::json artifact = nlohmann::json::object();
  artifact["url"] = url(file);
  artifact["sha256"] = sha256;
  nlohmann::json listed = nlohmann::json::object();
  listed["version"] = version;
  listed["artifacts"]["linux-x86_64"] = artifact;
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = name;
  // Created as an array up front, so an empty `provides` is published as `[]` and not as null.
  entry["provides"] = nlohmann::json::array();
  for (const auto& id : provides) entry["provides"].push_back(id);
  entry["versions"] = nlohmann::json::array();
  entry["versions"].push_back(listed);
  return entry;
}

}  // namespace karvo::test
