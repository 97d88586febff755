// AWS Signature Version 4 for header-signed requests (S3, STS, SSO). The
// caller gives the request as it will be sent: the path already encoded, the
// query as raw name/value pairs (the signer encodes them, and the same text
// must go into the address: use canonical_query for both), the headers to sign
// and the payload's SHA-256. Signing adds x-amz-date, the session token and
// Authorization; it never fails and never looks at the clock itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvo_plugin_object_store::sigv4 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  /// The Host header's value: the host, and ":port" when not the scheme's default.
  std::string host;
  /// Encoded as sent, starting with '/'.
  std::string path;
  /// Raw names and values; a valueless parameter (`?uploads`) has an empty value.
  Pairs query;
  /// Further headers to sign and send, names in any case.
  Pairs headers;
  /// Lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
  std::string payload_hash;
  /// S3 wants the payload hash as the x-amz-content-sha256 header too.
  bool content_sha256_header = false;
};

/// "name=value" pairs, each encoded with every byte but A-Z a-z 0-9 - . _ ~
/// as %XX, sorted by name then value, joined with '&'.
std::string canonical_query(const Pairs& query);

/// The headers to send besides the request's own: "Name: value" lines.
std::vector<std::string> sign(const Request& request, const Credentials& credentials,
                              std::string_view region, std::string_view service,
                              std::chrono::system_clock::time_point now);

/// The pieces sign() builds, for known-answer tests.
std::string canonical_request(const Request& request, std::string_view amz_date,
                              const std::optional<std::string>& session_token);
std::string amz_date(std::chrono::system_clock::time_point now);

}  // namespace karvo_plugin_object_store::sigv4
