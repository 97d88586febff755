/*
 * Resolves where an upload's S3 requests go and builds each one as a signed HTTP request. The
 * address is split into base, host and path, with the bucket placed either in the host name or in
 * the path. S3Client's request methods sign that host and path and build the URL and Host header
 * from the same strings, since a signature holds only for what is actually sent. Credentials and
 * the time are asked for again on each request.
 */
#include "plugins/object_store/s3_client.h"

#include <fmt/format.h>

#include "karvo-crypto/digest.h"
#include "karvo-protocol/util/percent_encode.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::util::percent_encode;

/// Bucket names that can be a host-name label of their own: no dots (which
/// would break the service certificate's wildcard), no upper case.
bool fits_host_name(std::string_view bucket) {
  // 63 characters is DNS's limit for one label. A bucket refused here, such as `my.logs`, still
  // works: s3_address puts it in the path.
  if (bucket.empty() || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme(address.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = address.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  Endpoint endpoint{std::move(scheme), std::string(rest.substr(0, path_start)), ""};
  if (path_start != std::string_view::npos && rest[path_start] == '/') {
    std::string_view path = rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    endpoint.path = std::string(path);
  }
  while (!endpoint.path.empty() && endpoint.path.back() == '/') endpoint.path.pop_back();
  if (endpoint.host.empty()) return std::nullopt;
  return endpoint;
}

karvo::Result<S3Address> s3_address(const S3Target& target, const std::string& region) {
  const std::string key_path = percent_encode(target.path.key, true);
  if (!target.endpoint) {
    const std::string scheme = target.allow_http ? "http" : "https";
    const std::string service_host = fmt::format("s3.{}.amazonaws.com", region);
    // With region `eu-west-1` and key `a.txt`, bucket `logs` gives host
    // `logs.s3.eu-west-1.amazonaws.com` and path `/a.txt`; `my.logs` gives host
    // `s3.eu-west-1.amazonaws.com` and path `/my.logs/a.txt`.
    if (fits_host_name(target.path.bucket)) {
      std::string host = fmt::format("{}.{}", target.path.bucket, service_host);
      return S3Address{fmt::format("{}://{}", scheme, host), host, "/" + key_path, region};
    }
    return S3Address{fmt::format("{}://{}", scheme, service_host), service_host,
                     fmt::format("/{}/{}", percent_encode(target.path.bucket, false), key_path), region};
  }
  auto endpoint = parse_endpoint(*target.endpoint);
  if (!endpoint) return karvo::fail(fmt::format("the S3 endpoint `{}` isn't an http or https address", *target.endpoint));
  // parse_endpoint has stripped trailing slashes, so an endpoint path of `/base` or an empty one
  // both join with a single slash.
  return S3Address{fmt::format("{}://{}", endpoint->scheme, endpoint->host), endpoint->host,
                   fmt::format("{}/{}/{}", endpoint->path, percent_encode(target.path.bucket, false), key_path),
                   region};
}

karvo::Result<karvo_http::Request> S3Client::request(std::string method, sigv4::Pairs query,
                                                     std::string body) const {
  // Hashed in its own statement because argument evaluation order is unspecified: inside the call,
  // `body` could be moved from first.
  std::string hash = karvo_crypto::sha256_hex(body);
  return request(std::move(method), std::move(query), std::move(body), std::move(hash));
}

// `payload_hash` is signed as given and not checked against `body`, so it must be the digest of
// the bytes sent.
karvo::Result<karvo_http::Request> S3Client::request(std::string method, sigv4::Pairs query, std::string body,
                                                     std::string payload_hash) const {
  auto credentials = credentials_();
  if (!credentials) return karvo::fail(std::move(credentials.error()));
  sigv4::Request signing{std::move(method), address_.host, address_.path, std::move(query), {},
                         std::move(payload_hash), true};
  karvo_http::Request request;
  request.url = address_.base + address_.path;
  // The URL carries the canonical query text, so its order and encoding agree with what SigV4
  // signs.
  const std::string query_text = sigv4::canonical_query(signing.query);
  if (!query_text.empty()) request.url += "?" + query_text;
  request.headers = sigv4::sign(signing, *credentials, address_.region, "s3", clock_());
  request.headers.push_back("Host: " + address_.host);
  // Waiting for "100 Continue" costs a round trip per part and gains nothing on loopback or S3.
  request.headers.push_back("Expect:");
  // libcurl sends no length for a bodiless PUT or POST; S3 refuses those.
  const bool sends_body = signing.method == "PUT" || signing.method == "POST";
  if (sends_body && body.empty()) request.headers.push_back("Content-Length: 0");
  request.method = std::move(signing.method);
  request.body = std::move(body);
  return request;
}

}  // namespace karvo_plugin_object_store
