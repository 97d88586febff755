// Publishing releases of karvo on the loopback GitHub stand-in: the listing
// of the program's repository and every asset's bytes, each asset served
// under its release's own address. Archives are made by the system's tar and
// gzip from a folder of files, so the reader is checked against them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "mock_server.h"

namespace karvo::test {

struct PublishedRelease {
  std::string tag;
  /// (name, bytes) of each asset, in listing order.
  std::vector<std::pair<std::string, std::string>> assets;
  bool draft = false;
};

/// One file of an archive; a `link_target` makes it a symbolic link.
struct ArchivedFile {
  std::string path;
  std::string bytes;
  std::string link_target;
};

/// `tar -czf` of the files, in order.
std::string tar_gz(const std::vector<ArchivedFile>& files);

/// One SHA256SUMS line, "<lower-case digest>  <name>".
std::string sums_line(const std::string& name, const std::string& bytes);

/// "karvo-<version>-linux-x86_64.tar.gz".
std::string archive_name(const std::string& version);

/// A release with a SHA256SUMS entry and an archive holding `program` at
/// `karvo-<version>/karvo`, plus a receipt when it isn't empty.
PublishedRelease release_with(const std::string& tag, const std::string& version, const std::string& program,
                              const std::string& receipt = "");

class ReleaseServer {
 public:
  ReleaseServer();

  bool started() const { return server_ && server_->started(); }
  /// KARVO_GITHUB_API_URL for the stand-in.
  std::string api() const { return server_->base() + "/api"; }
  std::string web() const { return server_->base() + "/web"; }
  /// Lists the releases (newest first, as GitHub does) and serves their assets.
  void publish(const std::vector<PublishedRelease>& releases);
  /// Serves `text` as the repository's listing.
  void serve_listing(const std::string& text);

 private:
  void serve(const std::string& name, const std::string& bytes);

  Result<TempDir> served_ = TempDir::create();
  std::unique_ptr<MockServer> server_;
};

}  // namespace karvo::test
