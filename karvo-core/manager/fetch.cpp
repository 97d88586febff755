#include "karvo-core/manager/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace karvo_core::manager {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view address) {
  return starts_with(address, "http://") || starts_with(address, "https://");
}

bool is_github_address(std::string_view address, const FetchSettings& settings) {
  return starts_with(address, settings.github_web + "/") ||
         starts_with(address, settings.github_api + "/");
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

HeaderList github_headers(std::string_view address, const FetchSettings& settings) {
  curl_slist* list = nullptr;
  const bool asset = address.find("/releases/assets/") != std::string_view::npos;
  list = curl_slist_append(list, asset ? "Accept: application/octet-stream"
                                       : "Accept: application/vnd.github+json");
  if (settings.github_token) {
    // A custom Authorization header is dropped by curl when a redirect leaves
    // the host (or port), which is what keeps the token away from asset mirrors.
    const std::string line = fmt::format("Authorization: Bearer {}", *settings.github_token);
    list = curl_slist_append(list, line.c_str());
  }
  return HeaderList(list);
}

karvo::Result<std::string> download(std::string_view address, const FetchSettings& settings) {
  const std::string url(address);
  CurlHandle curl(curl_easy_init());
  if (!curl) return karvo::fail(fmt::format("can't download {}: no HTTP client", url));
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  if (is_github_address(address, settings)) headers = github_headers(address, settings);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "karvo");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(code);
    return karvo::fail(fmt::format("can't download {}: {}", url, reason));
  }
  return body;
}

karvo::Result<std::string> read_local(std::string_view address) {
  std::string path(starts_with(address, "file://") ? address.substr(7) : address);
  std::ifstream in(path, std::ios::binary);
  if (!in) return karvo::fail(fmt::format("can't read {}: {}", path, std::strerror(errno)));
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) return karvo::fail(fmt::format("can't read {}: {}", path, std::strerror(errno)));
  return body.str();
}

}  // namespace

FetchSettings FetchSettings::from_environment(const environment::Variables& variables) {
  FetchSettings settings;
  if (auto url = variables.non_empty("KARVO_REGISTRY_URL")) settings.registry_url = *url;
  if (auto api = variables.non_empty("KARVO_GITHUB_API_URL")) settings.github_api = *api;
  settings.github_api = without_trailing_slashes(settings.github_api);
  settings.github_token = variables.non_empty("GITHUB_TOKEN");
  return settings;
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
