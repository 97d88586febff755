// Signed requests for one S3 object: where they go (path-style under an
// endpoint, virtual-hosted on AWS otherwise), and each request built with its
// SigV4 headers. Credentials are asked for per request, so a source that
// renews them can. Building a request never sends it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "plugins/object_store/config.h"
#include "plugins/object_store/sigv4.h"

namespace karvo_plugin_object_store {

/// An http or https base address taken apart for signing.
struct Endpoint {
  std::string scheme;
  /// The authority as written: the Host header's value.
  std::string host;
  /// Any path the address has, without a trailing '/'.
  std::string path;
};

/// Nothing for an address that isn't http or https or names no host.
std::optional<Endpoint> parse_endpoint(std::string_view address);

/// Asked for credentials before each request; fails with the message to report.
using CredentialSource = std::function<karvo::Result<sigv4::Credentials>()>;

struct S3Address {
  /// Scheme and authority, and any path the endpoint has, without a trailing '/'.
  std::string base;
  /// The Host header: the authority as written.
  std::string host;
  /// The object's path below `base`, each key segment encoded once.
  std::string path;
  std::string region;
};

/// Fails for an endpoint that isn't an http or https address.
karvo::Result<S3Address> s3_address(const S3Target& target, const std::string& region);

class S3Client {
 public:
  S3Client(S3Address address, CredentialSource credentials, Clock clock)
      : address_(std::move(address)), credentials_(std::move(credentials)), clock_(clock) {}

  /// A request for the object with its signature; the body's hash is taken here.
  karvo::Result<karvo_http::Request> request(std::string method, sigv4::Pairs query, std::string body) const;
  /// The same with the body's SHA-256 (lower-case hex) already known.
  karvo::Result<karvo_http::Request> request(std::string method, sigv4::Pairs query, std::string body,
                                             std::string payload_hash) const;

 private:
  S3Address address_;
  CredentialSource credentials_;
  Clock clock_;
};

}  // namespace karvo_plugin_object_store
