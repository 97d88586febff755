/*
 * Loads an address into a libcurl URL handle, reads scheme, host and port back as lower-case text,
 * and builds an Origin when all three are there and the scheme fits. A step that fails gives
 * nullopt, and the deleters free the handle and the extracted strings on every path.
 */
#include "karvo-http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace karvo_http {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextFree> text(raw);
  std::string value(text.get());
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // No guessing of a scheme: an address without one is relative here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  Origin origin{*scheme, *host, 0};
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), origin.port);
  // The whole text must be a number that fits; a partly read port is refused.
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return origin;
}

}  // namespace karvo_http
