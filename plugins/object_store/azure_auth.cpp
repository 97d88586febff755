// Implementation details: the SharedKey string to sign is the 2015-02-21
// form (an empty Content-Length for an empty body). Requests carry no
// Content-Type, so its line is empty; headers and query names are sorted by
// their lower-case names, as the service sorts them when it checks.
#include "plugins/object_store/azure_auth.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "karvo-crypto/base64.h"
#include "karvo-crypto/hmac.h"
#include "karvo-protocol/util/percent_encode.h"
#include "plugins/object_store/azure_identity.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::string_view kServiceVersion = "2021-12-02";

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a byte above 127 can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// The path part of the service address ("" or "/devstoreaccount1").
std::string_view service_path(std::string_view service) {
  const std::size_t scheme = service.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t slash = service.find('/', start);
  return slash == std::string_view::npos ? std::string_view() : service.substr(slash);
}

// Both the address and the signed text take the path from here, so they carry the same encoding; a
// difference would make the service reject the signature.
std::string encoded_path(const BlobRequest& request) {
  return "/" + karvo_protocol::util::percent_encode(request.container, false) + "/" +
         karvo_protocol::util::percent_encode(request.blob, true);
}

// The signature and the sent headers are both built from this list, so the date and version that
// are signed are the ones the service receives.
std::vector<std::pair<std::string, std::string>> all_ms_headers(const BlobRequest& request, std::string_view date) {
  std::vector<std::pair<std::string, std::string>> headers = request.ms_headers;
  headers.emplace_back("x-ms-date", std::string(date));
  headers.emplace_back("x-ms-version", std::string(kServiceVersion));
  return headers;
}

// Names go out as written, values encoded. Empty text marks the first pair: comp=block and x=1
// become "?comp=block&x=1", and a request without pairs gives "".
std::string query_text(const BlobRequest& request) {
  std::string text;
  for (const auto& [name, value] : request.query) {
    text += text.empty() ? "?" : "&";
    text += name + "=" + karvo_protocol::util::percent_encode(value, false);
  }
  return text;
}

}  // namespace

std::string string_to_sign(const BlobRequest& request, std::string_view account, std::string_view date) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : all_ms_headers(request, date)) headers[lower(name)] = value;
  std::string text = request.method + "\n";
  text += "\n\n";  // Content-Encoding, Content-Language
  text += request.content_length == 0 ? "" : std::to_string(request.content_length);
  // The first of the nine newlines ends the length line; the other eight are the empty lines named
  // here. One more or one fewer would change the signature.
  text += "\n\n\n\n\n\n\n\n\n";  // Content-MD5, Content-Type, Date, the four conditions, Range
  for (const auto& [name, value] : headers) text += name + ":" + value + "\n";
  // With an emulator the account stands twice: account devstoreaccount1 and service path
  // /devstoreaccount1 give "/devstoreaccount1/devstoreaccount1/c/k".
  text += "/" + std::string(account) + std::string(service_path(request.service)) + encoded_path(request);
  std::map<std::string, std::string> query;
  // Values are signed raw, unlike in query_text, because the service checks against the decoded
  // query.
  for (const auto& [name, value] : request.query) query[lower(name)] = value;
  for (const auto& [name, value] : query) text += "\n" + name + ":" + value;
  return text;
}

karvo::Result<AzureAuth::SharedKey> shared_key(const std::string& account, const std::string& key) {
  auto bytes = karvo_crypto::base64_decode(key);
  if (!bytes) return karvo::fail(std::string("the Azure storage account key isn't base64"));
  return AzureAuth::SharedKey{account, std::move(*bytes)};
}

// std::visit picks the overload for the credential held, so a kind added to AzureCredential
// without an overload here won't compile. The managed identity and command-line kinds look beyond
// the target for their credentials; the others are settled from its fields.
karvo::Result<AzureAuth> azure_auth(const AzureTarget& target, const Context& context) {
  struct Visitor {
    const AzureTarget& target;
    const Context& context;
    karvo::Result<AzureAuth> operator()(const AzureAnonymous&) const { return AzureAuth{AzureAuth::Unsigned{}}; }
    karvo::Result<AzureAuth> operator()(const AzureAccountKey& key) const {
      auto signing = shared_key(target.account_name, key.key);
      if (!signing) return karvo::fail(signing.error());
      return AzureAuth{std::move(*signing)};
    }
    karvo::Result<AzureAuth> operator()(const AzureSas& sas) const {
      // A signature from a connection string is kept as written and may still begin with '?'. It
      // goes here because authorise adds its own separator: "?sv=1" becomes "sv=1", and a token of
      // question marks alone becomes empty.
      const std::size_t start = sas.token.find_first_not_of('?');
      return AzureAuth{AzureAuth::Sas{start == std::string::npos ? std::string() : sas.token.substr(start)}};
    }
    karvo::Result<AzureAuth> operator()(const AzureManagedIdentity&) const {
      return environment_auth(target.account_name, context);
    }
    karvo::Result<AzureAuth> operator()(const AzureCli&) const {
      auto token = azure_cli_token(context.env);
      if (!token) return karvo::fail(token.error());
      return AzureAuth{AzureAuth::Bearer{std::move(*token)}};
    }
  };
  return std::visit(Visitor{target, context}, target.credential);
}

SignedRequest authorise(const BlobRequest& request, const AzureAuth& auth, std::string_view date) {
  SignedRequest signed_request;
  signed_request.url = request.service + encoded_path(request) + query_text(request);
  for (const auto& [name, value] : all_ms_headers(request, date)) signed_request.headers.push_back(name + ": " + value);
  if (const auto* key = std::get_if<AzureAuth::SharedKey>(&auth.how)) {
    const auto signature = karvo_crypto::hmac_sha256(key->key_bytes, string_to_sign(request, key->account, date));
    const std::string_view raw(reinterpret_cast<const char*>(signature.data()), signature.size());
    signed_request.headers.push_back(
        fmt::format("Authorization: SharedKey {}:{}", key->account, karvo_crypto::base64_encode(raw)));
  } else if (const auto* sas = std::get_if<AzureAuth::Sas>(&auth.how)) {
    // The signature is already query text, so it is appended without encoding. It follows '&' when
    // the request has a query of its own ("?comp=block&sv=1") and '?' when it has none.
    if (!sas->query.empty()) signed_request.url += (request.query.empty() ? "?" : "&") + sas->query;
  } else if (const auto* bearer = std::get_if<AzureAuth::Bearer>(&auth.how)) {
    signed_request.headers.push_back("Authorization: Bearer " + bearer->token);
  }
  return signed_request;
}

}  // namespace karvo_plugin_object_store
