// Google access tokens for the gcs upload. A service-account key becomes a JWT
// signed with RS256 and exchanged at the key's token_uri; an authorized_user
// key trades its refresh token; without a key the application default
// credentials are looked up (GOOGLE_APPLICATION_CREDENTIALS, gcloud's file,
// then the metadata server at GCE_METADATA_HOST). The environment is the one
// main read; no message ever quotes a key, a secret or a token.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// A parsed key file: which kind, and the members its token request needs.
struct GoogleKey {
  enum class Type { ServiceAccount, AuthorizedUser };
  Type type = Type::ServiceAccount;
  /// Service account: the account and its PEM private key.
  std::string client_email;
  std::string private_key;
  std::string private_key_id;
  /// Authorized user: the OAuth client and its refresh token.
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::string token_uri;
};

/// How a delivery gets its token: a key of the profile's, or (none) the
/// application default credentials, looked up only when a token is asked for.
struct GoogleCredentials {
  std::optional<GoogleKey> key;
};

struct GoogleTokenContext {
  const Environment& environment;
  karvo_http::Settings http;
  std::chrono::system_clock::time_point now;
};

/// Reads a key's JSON text; `origin` names it in messages, e.g. "the service-account key file `k.json`".
karvo::Result<GoogleKey> parse_google_key(const std::string& text, const std::string& origin);

/// The key file at `key_path`, else the key text, else application default credentials.
karvo::Result<GoogleCredentials> configure_google(const std::optional<std::string>& key_path,
                                                  const std::optional<std::string>& key_text);

/// A bearer token, or why none could be had (without the "GCS credentials: " prefix).
karvo::Result<std::string> google_token(const GoogleCredentials& credentials, const GoogleTokenContext& context);

}  // namespace karvo_plugin_object_store
