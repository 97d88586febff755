// Shared set-up of the installation tests: a private HOME and project folder,
// a loopback registry serving a folder of files, install settings pointing at
// it, and small builders for index documents and .tar.gz archives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "karvo-core/manager/install.h"
#include "mock_server.h"

namespace karvo::test {

struct ArchiveEntry {
  std::string path;
  std::string bytes;
  /// Set for a symbolic link.
  std::string link_target;
};

/// A gzip-compressed tar archive of the entries, in order.
std::string tar_gz(const std::vector<ArchiveEntry>& entries);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
/// The bytes of the test plugin program.
std::string plugin_program();

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override;

  /// Serves `bytes` at url(name).
  void serve(const std::string& name, std::string_view bytes);
  std::string url(const std::string& name) const;
  /// Serves `{"schema": 1, "plugins": plugins}` as the system registry's index.
  void serve_index(const std::vector<nlohmann::json>& plugins, const std::string& name = "packages.json");
  /// One package with one plain build for this platform.
  nlohmann::json package(const std::string& name, const std::string& version, const std::string& file,
                         const std::string& sha256, const std::vector<std::string>& provides) const;

  std::filesystem::path home() const { return folder_->path() / "home"; }
  std::filesystem::path root() const { return folder_->path() / "project"; }
  std::filesystem::path cache_dir() const { return home() / ".karvo" / "plugins"; }
  std::filesystem::path project_plugins() const { return root() / "karvo_deps" / "plugins"; }

  Result<TempDir> folder_ = TempDir::create();
  Result<TempDir> served_ = TempDir::create();
  std::unique_ptr<MockServer> server_;
  karvo_core::manager::InstallSettings settings_;
  karvo_core::plugins::ProbeCache cache_;
};

}  // namespace karvo::test
