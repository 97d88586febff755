// How a request to the Blob service is authorised: a SharedKey signature
// made with the account key, a shared access signature in the query, a bearer
// token (from the environment's Azure credentials, the managed identity or
// the az login), or nothing. Signing is pure; only azure_auth talks to peers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

struct AzureAuth {
  struct Unsigned {};
  struct SharedKey {
    std::string account;
    /// The decoded account key.
    std::string key_bytes;
  };
  struct Sas {
    /// The signature's query text, without a leading '?'.
    std::string query;
  };
  struct Bearer {
    std::string token;
  };
  std::variant<Unsigned, SharedKey, Sas, Bearer> how;
};

/// An account key that isn't base64 is refused here, before any request,
/// and never quoted.
karvo::Result<AzureAuth::SharedKey> shared_key(const std::string& account, const std::string& key);

/// The authorisation for the target's credential; tokens are fetched here.
karvo::Result<AzureAuth> azure_auth(const AzureTarget& target, const Context& context);

/// One request before it is authorised. Query values and the path are
/// given raw; they are encoded here, once, for both the address and the signature.
struct BlobRequest {
  std::string method = "PUT";
  /// The service address, without a trailing '/'; may carry a path (an emulator's account).
  std::string service;
  std::string container;
  std::string blob;
  std::vector<std::pair<std::string, std::string>> query;
  /// x-ms-* headers other than the date and version, which are added here.
  std::vector<std::pair<std::string, std::string>> ms_headers;
  std::uint64_t content_length = 0;
};

struct SignedRequest {
  std::string url;
  /// Whole header lines.
  std::vector<std::string> headers;
};

/// `date` is the request time in the form "Sun, 06 Nov 1994 08:49:37 GMT".
SignedRequest authorise(const BlobRequest& request, const AzureAuth& auth, std::string_view date);

/// The text a SharedKey signature covers, for tests against known signatures.
std::string string_to_sign(const BlobRequest& request, std::string_view account, std::string_view date);

}  // namespace karvo_plugin_object_store
