// Implementation details: every request gets a fresh handle with the
// delivery's TLS roots; the metadata service gets short time-outs, as a host
// that isn't a cloud instance never answers it. Container endpoints over plain
// HTTP must be on loopback or the container agent's link-local addresses, so
// a token never travels elsewhere in clear.
#include "plugins/object_store/aws_remote.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "karvo-base/read_file.h"
#include "karvo-crypto/digest.h"
#include "karvo-http/client.h"
#include "karvo-protocol/util/percent_encode.h"
#include "plugins/object_store/error_reply.h"
#include "plugins/object_store/s3_client.h"
#include "plugins/object_store/sigv4.h"

namespace karvo_plugin_object_store {
namespace {

using Json = nlohmann::json;

// Fetches temporary AWS credentials over HTTP. The public functions build a request from their
// arguments and the environment, send it through exchange, which turns transport errors and
// refusals into an AwsError, and read the reply into AwsCredentials. Both STS calls share sts_call
// and its XML reply; the other sources answer in JSON, which json_credentials reads under the
// names each service uses. The container and instance sources have a third outcome, an empty
// optional, which means the source is not in use rather than that it failed. No state is kept
// between calls.
constexpr std::string_view kStsVersion = "2011-06-15";
constexpr std::string_view kDefaultRegion = "us-east-1";
constexpr std::string_view kMetadataAddress = "http://169.254.169.254";
constexpr std::string_view kContainerAddress = "http://169.254.170.2";
constexpr std::string_view kMetadataTokenSeconds = "21600";

AwsError failure(std::string text, std::vector<std::string> causes = {}) {
  return AwsError{std::move(text), std::move(causes)};
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

/// Sends the request; a refusal becomes `what` with the service's reason.
karvo::Result<karvo_http::Reply, AwsError> exchange(const karvo_http::Request& request, const karvo_http::Settings& settings,
                                                    std::string_view what) {
  auto handle = karvo_http::Handle::create(settings);
  if (!handle) return karvo::unexpected(failure(std::string(what), {handle.error()}));
  auto reply = karvo_http::perform(*handle, request);
  if (!reply) return karvo::unexpected(failure(std::string(what), {reply.error()}));
  // Only 2xx counts as success, so a redirect status that reaches this point is reported as a
  // failure too.
  if (reply->status < 200 || reply->status > 299) {
    return karvo::unexpected(failure(std::string(what), {describe_error_reply(reply->status, reply->body)}));
  }
  return std::move(*reply);
}

std::optional<std::string> service_override(const Environment& env, std::string_view service_variable) {
  // The variable for one service wins over the general AWS_ENDPOINT_URL. An empty result leaves
  // the caller to use the public address.
  if (auto address = env_value(env, service_variable)) return address;
  return env_value(env, "AWS_ENDPOINT_URL");
}

/// Access key, secret and token members of a JSON reply, under the names the service uses.
karvo::Result<AwsCredentials, AwsError> json_credentials(const Json& object, std::string_view what,
                                                         const char* key_id, const char* secret,
                                                         const char* token) {
  // The type and presence checks must come before object[name], because operator[] on a const Json
  // may not be used with a missing key. They also catch a body that didn't parse, which arrives as
  // a discarded value or null. An empty string counts as a missing member.
  auto text = [&](const char* name) -> std::optional<std::string> {
    if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return std::nullopt;
    std::string value = object[name].get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
  };
  auto id = text(key_id);
  auto key = text(secret);
  if (!id || !key) return karvo::unexpected(failure(fmt::format("{} answered without credentials", what)));
  // A missing token is accepted, unlike a missing id or secret. The expiry stays empty here
  // because its form differs by service; callers fill it in afterwards.
  return AwsCredentials{{*id, *key, text(token)}, std::nullopt};
}

// The caller must put the Action pair first in the form, as the error messages take the action's
// name from there. Without a signer the request goes out unsigned.
karvo::Result<AwsCredentials, AwsError> sts_call(sigv4::Pairs form, const std::optional<sigv4::Credentials>& signer,
                                                 const RoleRequest& role, const Context& context) {
  // The signature needs a region even when the role names none. In that case the default address
  // is the global sts.amazonaws.com, while the signing still uses us-east-1. With the region
  // eu-west-1, both the host and the signature use eu-west-1.
  const std::string region = role.region.value_or(std::string(kDefaultRegion));
  std::string address = service_override(context.env, "AWS_ENDPOINT_URL_STS")
                            .value_or(role.region ? fmt::format("https://sts.{}.amazonaws.com", *role.region)
                                                  : std::string("https://sts.amazonaws.com"));
  auto endpoint = parse_endpoint(address);
  if (!endpoint) return karvo::unexpected(failure(fmt::format("the STS address `{}` isn't an http or https address", address)));
  form.emplace_back("Version", kStsVersion);
  form.emplace_back("RoleArn", role.role_arn);
  form.emplace_back("RoleSessionName", role.session_name);
  if (role.external_id) form.emplace_back("ExternalId", *role.external_id);
  const std::string action = form.front().second;

  karvo_http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}://{}{}/", endpoint->scheme, endpoint->host, endpoint->path);
  // The body must be complete before signing, since the signature covers its SHA-256 digest; a
  // form field added after this would not be sent.
  request.body = sigv4::canonical_query(form);
  const std::string content_type = "application/x-www-form-urlencoded; charset=utf-8";
  request.headers = {"Content-Type: " + content_type, "Host: " + endpoint->host, "Accept: application/xml"};
  if (signer) {
    // Method, host, path and Content-Type repeat what the request above sends. They have to change
    // together, or STS computes another signature and refuses the call.
    sigv4::Request signing{"POST", endpoint->host, endpoint->path + "/", {}, {{"Content-Type", content_type}},
                           karvo_crypto::sha256_hex(request.body), false};
    for (auto& line : sigv4::sign(signing, *signer, region, "sts", context.now())) request.headers.push_back(line);
  }
  auto reply = exchange(request, context.http, fmt::format("STS {} for `{}` failed", action, role.role_arn));
  if (!reply) return karvo::unexpected(std::move(reply.error()));

  pugi::xml_document document;
  document.load_buffer(reply->body.data(), reply->body.size());
  // The search goes by element name at any depth, because the wrapping elements differ between the
  // two actions. If nothing is found, or the body isn't XML, pugixml's null node yields empty
  // strings and the check below reports the missing credentials.
  pugi::xml_node credentials = document.find_node([](pugi::xml_node node) { return std::string_view(node.name()) == "Credentials"; });
  std::string key_id = credentials.child("AccessKeyId").text().as_string();
  std::string secret = credentials.child("SecretAccessKey").text().as_string();
  if (key_id.empty() || secret.empty()) {
    return karvo::unexpected(failure(fmt::format("STS {} for `{}` answered without credentials", action, role.role_arn)));
  }
  std::optional<std::string> token;
  if (std::string value = credentials.child("SessionToken").text().as_string(); !value.empty()) token = value;
  // A missing Expiration element reads as an empty text, which parse_aws_time turns into no expiry
  // rather than an error.
  return AwsCredentials{{key_id, secret, token}, parse_aws_time(credentials.child("Expiration").text().as_string())};
}

/// Plain HTTP only to loopback and the container agent's own addresses.
bool may_fetch_container_credentials(const Endpoint& endpoint) {
  if (endpoint.scheme == "https") return true;
  std::string host = lower(endpoint.host);
  // Strips brackets and port for the comparison: `[::1]:8080` has its ']' at 4, so three
  // characters from 1 give `::1`. Other hosts end at the first colon, so `localhost:8080` gives
  // `localhost`.
  if (host.starts_with("[")) host = host.substr(1, host.find(']') - 1);
  else host = host.substr(0, host.find(':'));
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "169.254.170.2" ||
         host == "169.254.170.23" || host == "fd00:ec2::23";
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_aws_time(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  std::string copy(text);
  // Six conversions are enough; the seventh takes the character after the seconds. For
  // "2024-01-02T03:04:05.678Z" that is the '.', so the fraction is dropped and the result is
  // 03:04:05.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) < 6) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // The scan only limits the digits, so a month 13 or a 30 February is refused here, before the
  // conversion to days.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

karvo::Result<AwsCredentials, AwsError> sts_assume_role(const sigv4::Credentials& base, const RoleRequest& role,
                                                        const Context& context) {
  return sts_call({{"Action", "AssumeRole"}}, base, role, context);
}

karvo::Result<AwsCredentials, AwsError> sts_web_identity(const std::string& token, const RoleRequest& role,
                                                         const Context& context) {
  // No signer is passed: the web identity token in the form is what proves the caller, so this
  // works without any AWS keys.
  return sts_call({{"Action", "AssumeRoleWithWebIdentity"}, {"WebIdentityToken", token}}, std::nullopt, role, context);
}

karvo::Result<AwsCredentials, AwsError> sso_role_credentials(const std::string& access_token,
                                                             const std::string& account_id,
                                                             const std::string& role_name,
                                                             const std::string& sso_region, const Context& context) {
  std::string address = service_override(context.env, "AWS_ENDPOINT_URL_SSO")
                            .value_or(fmt::format("https://portal.sso.{}.amazonaws.com", sso_region));
  while (!address.empty() && address.back() == '/') address.pop_back();
  karvo_http::Request request;
  request.url = fmt::format("{}/federation/credentials?{}", address,
                            sigv4::canonical_query({{"account_id", account_id}, {"role_name", role_name}}));
  request.headers = {"x-amz-sso_bearer_token: " + access_token, "Accept: application/json"};
  const std::string what = fmt::format("SSO credentials for role `{}` of account {} failed", role_name, account_id);
  auto reply = exchange(request, context.http, what);
  if (!reply) return karvo::unexpected(std::move(reply.error()));
  // With exceptions off, a malformed body becomes a discarded value instead of throwing. It isn't
  // an object, so role ends up null and json_credentials reports the failure.
  Json body = Json::parse(reply->body, nullptr, false);
  Json role = body.is_object() ? body.value("roleCredentials", Json()) : Json();
  auto got = json_credentials(role, "the SSO portal", "accessKeyId", "secretAccessKey", "sessionToken");
  if (!got) return got;
  if (role.contains("expiration") && role["expiration"].is_number_integer()) {
    // The portal gives the expiry as milliseconds since the Unix epoch, not as text: 1704164645000
    // is 2024-01-02T03:04:05Z.
    got->expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(role["expiration"].get<std::int64_t>()));
  }
  return got;
}

karvo::Result<std::optional<AwsCredentials>, AwsError> container_credentials(const Context& context) {
  std::string address;
  if (auto relative = env_value(context.env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    address = fmt::format("{}{}", kContainerAddress, *relative);
  } else if (auto full = env_value(context.env, "AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    address = *full;
  } else {
    return std::nullopt;
  }
  auto endpoint = parse_endpoint(address);
  // This check has to stay ahead of the token handling below, so that a refused address fails
  // before a token is read or sent.
  if (!endpoint || !may_fetch_container_credentials(*endpoint)) {
    return karvo::unexpected(failure(
        "the container credentials address must be https, or http on loopback or the container agent's address"));
  }
  karvo_http::Request request;
  request.url = address;
  request.headers = {"Accept: application/json"};
  std::optional<std::string> token = env_value(context.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  // The token file replaces a token given directly. A file that can't be read is an error, with no
  // return to the direct value. Line ends at the end of the file are cut off, since they would
  // break the header line.
  if (auto token_file = env_value(context.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto text = karvo::read_file(*token_file);
    if (!text) return karvo::unexpected(failure(fmt::format("can't read the container token `{}`", *token_file), {text.error()}));
    token = *text;
    while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  }
  if (token) request.headers.push_back("Authorization: " + *token);
  auto reply = exchange(request, context.http, "the container credentials endpoint failed");
  if (!reply) return karvo::unexpected(std::move(reply.error()));
  Json body = Json::parse(reply->body, nullptr, false);
  auto got = json_credentials(body, "the container credentials endpoint", "AccessKeyId", "SecretAccessKey", "Token");
  if (!got) return karvo::unexpected(std::move(got.error()));
  // json_credentials has succeeded, so body is known to be an object. An expiry that is absent or
  // unreadable leaves the credentials without one.
  if (body.contains("Expiration") && body["Expiration"].is_string()) got->expires = parse_aws_time(body["Expiration"].get<std::string>());
  return std::optional<AwsCredentials>(std::move(*got));
}

karvo::Result<std::optional<AwsCredentials>, AwsError> instance_credentials(const Context& context) {
  if (lower(env_value(context.env, "AWS_EC2_METADATA_DISABLED").value_or("")) == "true") return std::nullopt;
  std::string base = env_value(context.env, "AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or(std::string(kMetadataAddress));
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A copy, so the short time-outs apply to the metadata requests alone and the context's settings
  // stay as they are.
  karvo_http::Settings settings = context.http;
  settings.connect_timeout = std::chrono::seconds(1);
  settings.stall_time = std::chrono::seconds(2);
  const std::string what = "the instance metadata service failed";

  karvo_http::Request token_request;
  token_request.method = "PUT";
  token_request.url = base + "/latest/api/token";
  token_request.headers = {fmt::format("X-aws-ec2-metadata-token-ttl-seconds: {}", kMetadataTokenSeconds),
                           "Content-Length: 0"};
  // IMDSv2 wants a session token first: this PUT fetches it, and both requests below carry it in
  // their header. If it fails, the function gives up without trying a request that has no token.
  auto token = exchange(token_request, settings, what);
  if (!token) return karvo::unexpected(std::move(token.error()));

  karvo_http::Request request;
  request.url = base + "/latest/meta-data/iam/security-credentials/";
  request.headers = {"X-aws-ec2-metadata-token: " + token->body};
  auto roles = exchange(request, settings, what);
  if (!roles) return karvo::unexpected(std::move(roles.error()));
  // The listing has one role name per line and the first is used. With no newline, find gives npos
  // and substr takes the whole body.
  std::string role = roles->body.substr(0, roles->body.find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.pop_back();
  if (role.empty()) return karvo::unexpected(failure("the instance has no IAM role"));

  // Extends the listing's address, which must therefore end in a slash, and reuses the same
  // request so that the token header goes along.
  request.url += karvo_protocol::util::percent_encode(role, false);
  auto reply = exchange(request, settings, what);
  if (!reply) return karvo::unexpected(std::move(reply.error()));
  Json body = Json::parse(reply->body, nullptr, false);
  auto got = json_credentials(body, "the instance metadata service", "AccessKeyId", "SecretAccessKey", "Token");
  if (!got) return karvo::unexpected(std::move(got.error()));
  if (body.contains("Expiration") && body["Expiration"].is_string()) got->expires = parse_aws_time(body["Expiration"].get<std::string>());
  return std::optional<AwsCredentials>(std::move(*got));
}

}  // namespace karvo_plugin_object_store
