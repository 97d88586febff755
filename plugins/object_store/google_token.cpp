// Implementation details: every token request is one POST (a key) or GET (the
// metadata server) on a handle of its own. Parse errors of key files are
// reported without the parser's excerpt, which could quote a private key.
#include "plugins/object_store/google_token.h"

#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-crypto/base64url.h"
#include "karvo-crypto/rs256.h"
#include "plugins/object_store/oauth_token.h"

namespace karvo_plugin_object_store {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr std::string_view kScope = "https://www.googleapis.com/auth/devstorage.read_write";
constexpr std::string_view kDefaultMetadataHost = "metadata.google.internal";
// The assertion is exchanged for a token at once; this bounds how long the signed text itself
// could be used, not the token that comes back.
constexpr std::chrono::seconds kAssertionLifetime{3600};
// An address that isn't a Google machine's doesn't answer at all: don't wait long for it.
constexpr std::chrono::seconds kMetadataConnectTimeout{3};

// Absent, not a string and empty all count as missing, so callers can use a value they get without
// testing it again.
std::optional<std::string> text_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The origin names the source of the key in words, such as "the service-account key file
// `k.json`", and the member's value isn't quoted.
karvo::Result<std::string> required_member(const Json& object, const char* name, const std::string& origin) {
  auto value = text_member(object, name);
  if (!value) return karvo::fail(fmt::format("{} has no `{}`", origin, name));
  return *value;
}

// Builds the signed JWT that a service account trades for a token: header, claims and signature,
// each base64url-encoded and joined by dots.
karvo::Result<std::string> service_account_assertion(const GoogleKey& key, std::chrono::system_clock::time_point now) {
  // JWT times are whole seconds since the epoch. A clock at 1000.9 s gives iat 1000 and exp 4600.
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  // The key id is optional in the file; without one the header leaves out kid rather than sending
  // it empty.
  if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
  const Json claims = {{"iss", key.client_email},
                       {"scope", kScope},
                       {"aud", key.token_uri},
                       {"iat", issued},
                       {"exp", issued + kAssertionLifetime.count()}};
  // The signature covers these exact bytes, so the text is built once and used for both signing
  // and sending. Dumping the JSON a second time with any difference would make the signature
  // invalid.
  const std::string signing_input =
      karvo_crypto::base64url_encode(header.dump()) + "." + karvo_crypto::base64url_encode(claims.dump());
  auto signature = karvo_crypto::rs256_sign(key.private_key, signing_input);
  if (!signature) return karvo::fail(fmt::format("the service-account key can't sign: {}", signature.error()));
  return signing_input + "." + karvo_crypto::base64url_encode(*signature);
}

// Both kinds of key end in the same POST and differ just in the form: a service account signs an
// assertion locally, an authorized user sends its stored refresh token.
karvo::Result<std::string> token_for_key(const GoogleKey& key, const GoogleTokenContext& context) {
  // This text is for messages; the request itself goes to the full token_uri.
  const std::string where = fmt::format("the token endpoint {}", without_query(key.token_uri));
  std::string form;
  // There is no default branch: a new key type needs its own case here, or its form would be
  // posted empty.
  switch (key.type) {
    case GoogleKey::Type::ServiceAccount: {
      auto assertion = service_account_assertion(key, context.now);
      if (!assertion) return karvo::fail(assertion.error());
      form = form_body({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *assertion}});
      break;
    }
    case GoogleKey::Type::AuthorizedUser:
      form = form_body({{"grant_type", "refresh_token"},
                        {"client_id", key.client_id},
                        {"client_secret", key.client_secret},
                        {"refresh_token", key.refresh_token}});
      break;
  }
  return post_for_token(context.http, key.token_uri, form, where);
}

// Treats an unset variable and one set to "" alike, which the callers below rely on when they test
// for empty.
std::string variable(const Environment& environment, std::string_view name) {
  return env_value(environment, name).value_or("");
}

// The path is used for reading and the origin for messages, so an error can say which setting led
// to the file.
karvo::Result<std::string> token_from_file(const std::string& path, const std::string& origin,
                                           const GoogleTokenContext& context) {
  auto text = karvo::read_file(path);
  if (!text) return karvo::fail(fmt::format("can't read {}: {}", origin, text.error()));
  auto key = parse_google_key(*text, origin);
  if (!key) return karvo::fail(key.error());
  return token_for_key(*key, context);
}

/// gcloud's file of application default credentials, when HOME or CLOUDSDK_CONFIG says where it would be.
std::optional<std::string> gcloud_file(const Environment& environment) {
  std::filesystem::path folder = variable(environment, "CLOUDSDK_CONFIG");
  if (folder.empty()) {
    const std::string home = variable(environment, "HOME");
    if (home.empty()) return std::nullopt;
    folder = std::filesystem::path(home) / ".config" / "gcloud";
  }
  return (folder / "application_default_credentials.json").string();
}

// Just these four spellings switch the metadata server off; "yes" or "tRUE" leaves it on.
bool metadata_check_disabled(const Environment& environment) {
  const std::string value = variable(environment, "NO_GCE_CHECK");
  return value == "1" || value == "true" || value == "True" || value == "TRUE";
}

karvo::Result<std::string> metadata_token(const std::string& host, const GoogleTokenContext& context) {
  // Changed on a copy, so the short connect timeout doesn't reach the caller's settings, which the
  // upload uses afterwards.
  karvo_http::Settings settings = context.http;
  settings.connect_timeout = kMetadataConnectTimeout;
  return get_token(settings, fmt::format("http://{}/computeMetadata/v1/instance/service-accounts/default/token", host),
                   {"Metadata-Flavor: Google"}, fmt::format("the metadata server at {}", host));
}

// Tries the named file, then gcloud's file, then the metadata server. The first source that is
// present decides: if its file is unreadable or its token request fails, that error is returned
// and later sources aren't tried, so a broken setting can't silently switch to another identity.
karvo::Result<std::string> application_default_token(const GoogleTokenContext& context) {
  const std::string explicit_file = variable(context.environment, "GOOGLE_APPLICATION_CREDENTIALS");
  if (!explicit_file.empty()) {
    return token_from_file(explicit_file, fmt::format("the GOOGLE_APPLICATION_CREDENTIALS file `{}`", explicit_file),
                           context);
  }
  const auto gcloud = gcloud_file(context.environment);
  std::error_code error;
  // With the error code, a path that can't be examined counts as absent instead of throwing, and
  // the search goes on.
  if (gcloud && std::filesystem::exists(*gcloud, error)) {
    return token_from_file(*gcloud, fmt::format("gcloud's application default credentials `{}`", *gcloud), context);
  }
  // Kept for the final message, so that it names the earlier sources as well. The second text is
  // used when CLOUDSDK_CONFIG and HOME are both unset or empty, as either would have given a path.
  const std::string tried =
      gcloud ? fmt::format("GOOGLE_APPLICATION_CREDENTIALS is not set, `{}` doesn't exist", *gcloud)
             : std::string("GOOGLE_APPLICATION_CREDENTIALS is not set, HOME is not set");
  if (metadata_check_disabled(context.environment)) {
    return karvo::fail(fmt::format("no application default credentials ({}, NO_GCE_CHECK is set)", tried));
  }
  std::string host = variable(context.environment, "GCE_METADATA_HOST");
  if (host.empty()) host = kDefaultMetadataHost;
  auto token = metadata_token(host, context);
  if (!token) return karvo::fail(fmt::format("no application default credentials ({}): {}", tried, token.error()));
  return token;
}

}  // namespace

// Checks a key's shape without contacting anyone, so whether the key is still accepted shows up
// later, at the token request. Unknown members are ignored.
karvo::Result<GoogleKey> parse_google_key(const std::string& text, const std::string& origin) {
  // With exceptions off, a syntax error shows up as a discarded value, which has to be tested
  // before the value is used as an object.
  const Json key = Json::parse(text, nullptr, false);
  if (key.is_discarded()) return karvo::fail(fmt::format("{} isn't JSON", origin));
  if (!key.is_object()) return karvo::fail(fmt::format("{} isn't a JSON object", origin));
  auto type = required_member(key, "type", origin);
  if (!type) return karvo::fail(type.error());
  GoogleKey parsed;
  // Set before the type is looked at, since both kinds of key use it; an empty token_uri also
  // gives the default.
  parsed.token_uri = text_member(key, "token_uri").value_or(std::string(kDefaultTokenUri));
  if (*type == "service_account") {
    auto email = required_member(key, "client_email", origin);
    if (!email) return karvo::fail(email.error());
    auto private_key = required_member(key, "private_key", origin);
    if (!private_key) return karvo::fail(private_key.error());
    parsed.type = GoogleKey::Type::ServiceAccount;
    parsed.client_email = *email;
    parsed.private_key = *private_key;
    parsed.private_key_id = text_member(key, "private_key_id").value_or("");
    return parsed;
  }
  if (*type == "authorized_user") {
    parsed.type = GoogleKey::Type::AuthorizedUser;
    // Each slot points into parsed, so the loop fills it in place. The members are checked in this
    // order and the first one missing is reported: a file lacking both client_secret and
    // refresh_token names client_secret.
    for (auto [name, slot] : {std::pair{"client_id", &parsed.client_id},
                              std::pair{"client_secret", &parsed.client_secret},
                              std::pair{"refresh_token", &parsed.refresh_token}}) {
      auto value = required_member(key, name, origin);
      if (!value) return karvo::fail(value.error());
      *slot = *value;
    }
    return parsed;
  }
  return karvo::fail(fmt::format("{} is of type `{}`; only service_account and authorized_user keys are supported",
                                 origin, *type));
}

// Reads and checks the configured key without any token request. The path wins over the text: when
// both are given the text is ignored, even if the file turns out to be unreadable.
karvo::Result<GoogleCredentials> configure_google(const std::optional<std::string>& key_path,
                                                  const std::optional<std::string>& key_text) {
  if (key_path) {
    auto text = karvo::read_file(*key_path);
    if (!text) return karvo::fail(fmt::format("can't read the service-account key file `{}`: {}", *key_path, text.error()));
    auto key = parse_google_key(*text, fmt::format("the service-account key file `{}`", *key_path));
    if (!key) return karvo::fail(key.error());
    return GoogleCredentials{std::move(*key)};
  }
  if (key_text) {
    auto key = parse_google_key(*key_text, "`service_account_key`");
    if (!key) return karvo::fail(key.error());
    return GoogleCredentials{std::move(*key)};
  }
  // Credentials without a key aren't an error; they tell google_token to look for the application
  // default credentials.
  return GoogleCredentials{};
}

// Nothing is cached here: each call makes a new token request. A configured key that fails doesn't
// fall back to the default credentials.
karvo::Result<std::string> google_token(const GoogleCredentials& credentials, const GoogleTokenContext& context) {
  if (credentials.key) return token_for_key(*credentials.key, context);
  return application_default_token(context);
}

}  // namespace karvo_plugin_object_store
