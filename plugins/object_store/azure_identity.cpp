// Implementation details: the managed-identity endpoint defaults to the
// instance metadata address; AZURE_MSI_ENDPOINT, IDENTITY_ENDPOINT or
// MSI_ENDPOINT replace it (App Service, and tests on loopback), with
// IDENTITY_HEADER sent as the header such endpoints ask for.
#include "plugins/object_store/azure_identity.h"

#include <initializer_list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-protocol/util/percent_encode.h"
#include "karvo-text/first_chars.h"
#include "karvo-text/unicode.h"
#include "plugins/object_store/oauth_token.h"
#include "plugins/object_store/run_program.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::string_view kDefaultAuthority = "https://login.microsoftonline.com";
constexpr std::string_view kImdsEndpoint = "http://169.254.169.254/metadata/identity/oauth2/token";
constexpr std::string_view kImdsVersion = "2019-08-01";
// Used for the managed identity request alone. The default endpoint is a link-local address that
// may not answer on a host outside the cloud, so a short limit keeps that failure quick.
constexpr std::chrono::seconds kIdentityConnectTimeout{3};
constexpr std::size_t kQuotedOutputChars = 300;

// The order of the names is their precedence. env_value reports an empty variable as unset, so an
// empty one falls through to the next name.
std::optional<std::string> first_of(const Environment& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = env_value(env, name)) return value;
  }
  return std::nullopt;
}

// Lets a token source's result be returned directly: a failure passes through with its message,
// and a token is moved into the Bearer form.
karvo::Result<AzureAuth> bearer(karvo::Result<std::string> token) {
  if (!token) return karvo::fail(token.error());
  return AzureAuth{AzureAuth::Bearer{std::move(*token)}};
}

karvo::Result<std::string> entra_token(const Context& context, const std::string& tenant,
                                       std::vector<std::pair<std::string, std::string>> form) {
  const std::string authority =
      first_of(context.env, {"AZURE_AUTHORITY_HOST"}).value_or(std::string(kDefaultAuthority));
  const std::string url = fmt::format("{}/{}/oauth2/v2.0/token", without_query(authority),
                                      karvo_protocol::util::percent_encode(tenant, false));
  form.emplace_back("scope", fmt::format("{}/.default", kAzureStorageResource));
  form.emplace_back("grant_type", "client_credentials");
  return post_for_token(context.http, url, form_body(form),
                        fmt::format("the Microsoft Entra token endpoint {}", without_query(url)));
}

karvo::Result<std::string> managed_identity_token(const Context& context) {
  const std::string endpoint = first_of(context.env, {"AZURE_MSI_ENDPOINT", "IDENTITY_ENDPOINT", "MSI_ENDPOINT"})
                                   .value_or(std::string(kImdsEndpoint));
  std::vector<std::pair<std::string, std::string>> query{{"api-version", std::string(kImdsVersion)},
                                                         {"resource", kAzureStorageResource}};
  // These choose among the identities assigned to the host. With none set, the request names no
  // identity and the endpoint uses its default.
  if (auto id = first_of(context.env, {"AZURE_STORAGE_CLIENT_ID", "AZURE_CLIENT_ID"})) query.emplace_back("client_id", *id);
  if (auto id = first_of(context.env, {"AZURE_OBJECT_ID"})) query.emplace_back("object_id", *id);
  if (auto id = first_of(context.env, {"AZURE_MSI_RESOURCE_ID"})) query.emplace_back("mi_res_id", *id);
  // A replacement endpoint may already carry a query; the parameters then continue it with '&'
  // instead of starting a second one.
  const std::string url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + form_body(query);
  // The instance metadata service refuses requests without this header.
  std::vector<std::string> headers{"Metadata: true"};
  if (auto secret = first_of(context.env, {"IDENTITY_HEADER"})) headers.push_back("X-IDENTITY-HEADER: " + *secret);
  if (auto secret = first_of(context.env, {"MSI_SECRET"})) headers.push_back("secret: " + *secret);
  // A copy, so the shorter timeout doesn't reach the shared settings that other requests start
  // from.
  karvo_http::Settings settings = context.http;
  settings.connect_timeout = kIdentityConnectTimeout;
  auto token = get_token(settings, url, headers,
                         fmt::format("the managed identity endpoint {}", without_query(endpoint)));
  // This is the last source environment_auth tries, so the message also says that the
  // environment's variables gave nothing to use.
  if (!token) return karvo::fail(fmt::format("no Azure credentials in the environment and no managed identity: {}",
                                             token.error()));
  return token;
}

}  // namespace

// The first source that is present decides, even if it then fails: an account key that isn't
// base64 ends the search with an error although a shared access signature is set too. Falling
// through would hide the mistake behind a different credential.
karvo::Result<AzureAuth> environment_auth(const std::string& account, const Context& context) {
  const Environment& env = context.env;
  if (auto token = first_of(env, {"AZURE_STORAGE_TOKEN"})) return AzureAuth{AzureAuth::Bearer{*token}};
  if (auto key = first_of(env, {"AZURE_STORAGE_ACCOUNT_KEY", "AZURE_STORAGE_ACCESS_KEY", "AZURE_STORAGE_MASTER_KEY"})) {
    auto signing = shared_key(account, *key);
    if (!signing) return karvo::fail(signing.error());
    return AzureAuth{std::move(*signing)};
  }
  const auto client_id = first_of(env, {"AZURE_STORAGE_CLIENT_ID", "AZURE_CLIENT_ID"});
  const auto tenant = first_of(env, {"AZURE_STORAGE_TENANT_ID", "AZURE_TENANT_ID"});
  // A secret or token file is considered when both the client and the tenant are known. With one
  // of them missing the search goes on to the shared access signature; a client id alone still
  // counts later, as managed_identity_token uses it to pick an identity.
  if (client_id && tenant) {
    if (auto secret = first_of(env, {"AZURE_STORAGE_CLIENT_SECRET", "AZURE_CLIENT_SECRET"})) {
      return bearer(entra_token(context, *tenant, {{"client_id", *client_id}, {"client_secret", *secret}}));
    }
    if (auto file = first_of(env, {"AZURE_FEDERATED_TOKEN_FILE"})) {
      auto assertion = karvo::read_file(*file);
      if (!assertion) return karvo::fail(fmt::format("can't read AZURE_FEDERATED_TOKEN_FILE `{}`: {}", *file,
                                                     assertion.error()));
      // The assertion is trimmed because a token file often ends in a newline, which would
      // otherwise be sent as part of the token. The file is read on each call, so a token renewed
      // on disk is picked up.
      return bearer(entra_token(context, *tenant,
                                {{"client_id", *client_id},
                                 {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                                 {"client_assertion", std::string(karvo_text::unicode::trim(*assertion))}}));
    }
  }
  if (auto sas = first_of(env, {"AZURE_STORAGE_SAS_KEY", "AZURE_STORAGE_SAS_TOKEN"})) {
    const std::size_t start = sas->find_first_not_of('?');
    return AzureAuth{AzureAuth::Sas{start == std::string::npos ? std::string() : sas->substr(start)}};
  }
  return bearer(managed_identity_token(context));
}

// Three failures are told apart: the tool didn't run, it ran and reported an error, or it
// succeeded without printing a usable token.
karvo::Result<std::string> azure_cli_token(const Environment& env) {
  auto ran = run_program(
      "az", {"account", "get-access-token", "--resource", kAzureStorageResource, "--output", "json"}, env);
  if (!ran) return karvo::fail(fmt::format("can't run the Azure command-line tool: {}", ran.error()));
  if (ran->status != 0) {
    // The tool's error output is trimmed and cut to kQuotedOutputChars, so a long trace doesn't
    // swamp the message.
    return karvo::fail(fmt::format("`az account get-access-token` failed with exit status {}: {}", ran->status,
                                   karvo_text::first_chars(karvo_text::unicode::trim(ran->err), kQuotedOutputChars)));
  }
  // With exceptions turned off, text that isn't JSON gives a discarded value. That isn't an
  // object, so it ends at the same message as a reply without a token.
  const auto reply = nlohmann::json::parse(ran->out, nullptr, false);
  if (reply.is_object()) {
    auto found = reply.find("accessToken");
    // The type check must come before get_ref, which throws when the value isn't a string. An
    // empty token counts as none.
    if (found != reply.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return karvo::fail(std::string("`az account get-access-token` printed no access token"));
}

}  // namespace karvo_plugin_object_store
