/*
 * Turns an address into its content: fetch sends http and https addresses to download and treats
 * the rest as local paths for read_local. Requests to the configured GitHub web or API base get
 * extra headers, including the token if there is one. The settings come from from_environment,
 * which lays environment variables over the defaults, while the release repository and platform
 * key are fixed by macros at build time.
 */
#include "karvo-core/manager/fetch.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "karvo-http/client.h"

namespace karvo_core::manager {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_github_address(std::string_view address, const FetchSettings& settings) {
  return starts_with(address, settings.github_web + "/") ||
         starts_with(address, settings.github_api + "/");
}

std::vector<std::string> github_headers(std::string_view address, const FetchSettings& settings) {
  // For a release asset, GitHub's API answers with a JSON description unless
  // application/octet-stream is asked for, which gives the file's bytes.
  const bool asset = address.find("/releases/assets/") != std::string_view::npos;
  std::vector<std::string> lines{asset ? "Accept: application/octet-stream" : "Accept: application/vnd.github+json"};
  if (settings.github_token) {
    // A custom Authorization header is dropped by curl when a redirect leaves
    // the host (or port), which is what keeps the token away from asset mirrors.
    lines.push_back(fmt::format("Authorization: Bearer {}", *settings.github_token));
  }
  return lines;
}

karvo::Result<std::string> download(std::string_view address, const FetchSettings& settings) {
  const std::string url(address);
  karvo_http::Settings http;
  http.follow_redirects = true;
  http.user_agent = "karvo";
  auto handle = karvo_http::Handle::create(http);
  if (!handle) return karvo::fail(fmt::format("can't download {}: {}", url, handle.error()));
  karvo_http::Request request;
  request.url = url;
  // Makes an HTTP error status a failure, so an error page isn't returned as the content.
  request.fail_on_error_status = true;
  if (is_github_address(address, settings)) request.headers = github_headers(address, settings);
  auto reply = karvo_http::perform(*handle, request);
  if (!reply) return karvo::fail(fmt::format("can't download {}: {}", url, reply.error()));
  return std::move(reply->body);
}

karvo::Result<std::string> read_local(std::string_view address) {
  std::string path(starts_with(address, "file://") ? address.substr(7) : address);
  std::ifstream in(path, std::ios::binary);
  if (!in) return karvo::fail(fmt::format("can't read {}: {}", path, std::strerror(errno)));
  std::ostringstream body;
  // An empty file isn't an error and gives an empty string.
  body << in.rdbuf();
  if (in.bad()) return karvo::fail(fmt::format("can't read {}: {}", path, std::strerror(errno)));
  return body.str();
}

}  // namespace

FetchSettings FetchSettings::from_environment(const environment::Variables& variables) {
  FetchSettings settings;
  if (auto url = variables.non_empty("KARVO_REGISTRY_URL")) settings.registry_url = *url;
  if (auto api = variables.non_empty("KARVO_GITHUB_API_URL")) settings.github_api = *api;
  // Applied to the default and the override alike, since callers append "/repos/..." or "/" to
  // this base.
  settings.github_api = without_trailing_slashes(settings.github_api);
  settings.github_token = variables.non_empty("GITHUB_TOKEN");
  return settings;
}

std::string_view release_repository() { return KARVO_RELEASE_REPOSITORY; }

std::string default_registry_url() {
  return fmt::format("https://github.com/{}/releases/download/registry/packages.json", release_repository());
}

bool is_web_address(std::string_view address) {
  return starts_with(address, "http://") || starts_with(address, "https://");
}

std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

std::string platform() { return KARVO_PLATFORM_KEY; }

karvo::Result<std::string> fetch(std::string_view address, const FetchSettings& settings) {
  if (is_web_address(address)) return download(address, settings);
  return read_local(address);
}

}  // namespace karvo_core::manager
