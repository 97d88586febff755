/*
 * Checks how registry data is fetched and parsed, using a local mock HTTP server over a temporary
 * folder. A test puts a reply into the folder with `serve`, requests it through `fetch`, `Index`
 * or `github_releases`, and compares the result or the error text. The settings point both GitHub
 * bases at the mock server, so those requests stay on the machine. The tests cover where the token
 * is sent, how failures are worded and which addresses an index may hold.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/manager/github.h"
#include "karvo-core/manager/index.h"
#include "mock_server.h"

namespace karvo_core::manager {
namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_);
    server_ = std::make_unique<karvo::test::MockServer>(folder_->path());
    ASSERT_TRUE(server_->started());
    // The API and web bases share one host and port and differ only in their path prefix.
    settings_.github_api = server_->base() + "/api";
    settings_.github_web = server_->base() + "/web";
    settings_.github_token = "secret-token";
  }

  // A served file is reached under `/files/` by its name, while `acme_pg_releases.json` answers
  // the release listing of `acme/pg`. Serving the same name again replaces the earlier reply.
  void serve(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(karvo::write_file_atomically(folder_->path() / name, bytes));
  }

  // The `/headers` paths reply with the request's own headers as JSON. A failed fetch is recorded
  // and gives an empty object, so callers can still look up values with defaults.
  nlohmann::json headers_at(const std::string& url) {
    auto body = fetch(url, settings_);
    EXPECT_TRUE(body) << body.error();
    return body ? nlohmann::json::parse(*body) : nlohmann::json::object();
  }

  // Declared before the server so that it is destroyed after it: the folder outlives the server
  // that reads from it.
  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
  std::unique_ptr<karvo::test::MockServer> server_;
  FetchSettings settings_;
};

TEST_F(Registry, SendsTokenOnlyToGithubApiHost) {
  const auto api = headers_at(settings_.github_api + "/headers");
  EXPECT_EQ(api.value("User-Agent", ""), "karvo");
  EXPECT_EQ(api.value("Accept", ""), "application/vnd.github+json");
  EXPECT_EQ(api.value("Authorization", ""), "Bearer secret-token");

  // The query puts `/releases/assets/` into the URL while the path still reaches the header echo.
  // That is enough to switch the `Accept` header to the binary type.
  const auto asset = headers_at(settings_.github_api + "/headers?from=/releases/assets/7");
  EXPECT_EQ(asset.value("Accept", ""), "application/octet-stream");

  // This has the API's host and port but lacks the `/api` prefix, and the token is still held
  // back, so the match covers more than the host.
  const auto elsewhere = headers_at(server_->base() + "/headers");
  EXPECT_EQ(elsewhere.value("User-Agent", ""), "karvo");
  EXPECT_FALSE(elsewhere.contains("Authorization"));
  EXPECT_FALSE(elsewhere.contains("Accept") && elsewhere["Accept"] != "*/*");

  // The API redirects to another port: the request arrives there without the token.
  const auto redirected = headers_at(settings_.github_api + "/redirect-other");
  EXPECT_EQ(redirected.value("Host", ""), server_->other_base().substr(7));
  EXPECT_FALSE(redirected.contains("Authorization"));
}

// Binds to port 0 so that the kernel picks a free port, reads the number back, then closes the
// socket. With no listener on that port, a connection to it is refused.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(Registry, ReportsDownloadFailures) {
  const std::string missing = server_->base() + "/status/404";
  auto not_found = fetch(missing, settings_);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(),
            "can't download " + missing + ": The requested URL returned error: 404");

  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto refused = fetch(closed, settings_);
  ASSERT_FALSE(refused);
  // Only the prefix is compared, because the rest is curl's own wording.
  EXPECT_TRUE(refused.error().starts_with("can't download " + closed + ": ")) << refused.error();

  // curl's text carries the time the connect took ("after 0 ms"), which
  // differs between the two attempts on a busy machine.
  const auto without_time = [](std::string text) {
    const std::size_t after = text.find(" after ");
    if (after == std::string::npos) return text;
    // The 7 is the length of ` after `, so this points at the first digit: ` after 12 ms` becomes
    // ` after N ms`. Text without digits there, or ending in them, is returned unchanged.
    const std::size_t digits = after + 7;
    const std::size_t end = text.find_first_not_of("0123456789", digits);
    if (end == std::string::npos || end == digits) return text;
    return text.replace(digits, end - digits, "N");
  };
  auto index = Index::load_from(closed, settings_);
  ASSERT_FALSE(index);
  const std::string index_text = without_time(index.error());
  // The index error has to match the start of the plain fetch error. Times are masked before the
  // cut because 9 ms and 10 ms differ in length and would shift it.
  EXPECT_EQ(index_text, without_time(refused.error()).substr(0, index_text.size()));
}

TEST_F(Registry, LoadsIndexButRefusesLocalAddressesFromTheWeb) {
  // One address is https and the other plain http, and both are accepted.
  serve("good.json", R"({"schema": 1, "plugins": [{"name": "csv", "versions": [{"version": "1.0.0",
      "artifacts": {"linux-x86_64": {"url": "https://x/a", "sha256_url": "http://x/a.sha256"}}}]}]})");
  auto good = Index::load_from(server_->base() + "/files/good.json", settings_);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->plugins[0].name, "csv");

  // `artifact` is raw JSON spliced into the index, and `refused` is the address the error must
  // quote. The last case has a valid `url`, so it shows that the checksum address is checked as
  // well.
  const struct {
    const char* name;
    const char* artifact;
    const char* refused;
  } cases[] = {
      {"file url", R"({"url": "file:///usr/bin/env"})", "file:///usr/bin/env"},
      {"plain path", R"({"url": "/usr/bin/env"})", "/usr/bin/env"},
      {"checksum path", R"({"url": "https://x/a", "sha256_url": "/etc/passwd"})", "/etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("hostile.json", std::string(R"({"schema": 1, "plugins": [{"name": "csv", "versions": [
        {"version": "1.0.0", "artifacts": {"linux-x86_64": )") + c.artifact + "}}]}]}");
    const std::string url = server_->base() + "/files/hostile.json";
    auto hostile = Index::load_from(url, settings_);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error(), "the plugin registry at " + url + " isn't a valid index: `" +
                                   c.refused + "` isn't a web address");
  }
}

TEST_F(Registry, BuildsIndexFromGithubReleases) {
  const std::string asset = settings_.github_api + "/repos/acme/pg/releases/assets/1";
  serve("acme_pg_releases.json",
        R"([{"tag_name": "v1.0.0", "assets": [{"name": "karvo-source-pg-1.0.0-linux-x86_64",
            "url": ")" + asset + R"("}]}, {"tag_name": "v2.0.0", "assets": []}])");
  auto index = Index::from_github("acme/pg", "pg", settings_);
  ASSERT_TRUE(index) << index.error();
  // The release `v2.0.0` has no assets, so it yields no installable version and only `v1.0.0`
  // remains.
  ASSERT_EQ(index->plugins[0].versions.size(), 1u);
  EXPECT_EQ(index->plugins[0].versions[0].artifacts.at("linux-x86_64").url, asset);
  EXPECT_EQ(index->plugins[0].description, "from 127.0.0.1:" + server_->base().substr(17) + "/web/acme/pg");

  auto releases = github_releases("acme/pg", settings_);
  ASSERT_TRUE(releases) << releases.error();
  // Unlike the index, this list keeps the release without assets. It also puts `v2.0.0` first,
  // although the reply lists it second.
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].tag, "v2.0.0");
  EXPECT_EQ((*releases)[1].tag, "v1.0.0");

  // The ftp address names a scheme and a host yet is refused like the local paths. The asset here
  // is a checksum list and not a plugin program, and its address still fails the whole listing.
  for (const char* address : {"/etc/passwd", "file:///etc/passwd", "ftp://127.0.0.1/a"}) {
    SCOPED_TRACE(address);
    serve("acme_local_releases.json", std::string(R"([{"tag_name": "v1.0.0", "assets": [{"name": "SHA256SUMS",
        "url": ")") + address + R"("}]}])");
    auto local = github_releases("acme/local", settings_);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), settings_.github_api + "/repos/acme/local/releases?per_page=100: unexpected reply from "
                                 "GitHub: `" + address + "` isn't a web address");
  }

  // A single object where a list of releases is expected has to end in an error, not in an empty
  // list.
  serve("acme_bad_releases.json", R"({"tag_name": "v1.0.0"})");
  auto bad = github_releases("acme/bad", settings_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), settings_.github_api +
                             "/repos/acme/bad/releases?per_page=100: unexpected reply from "
                             "GitHub: invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace karvo_core::manager
