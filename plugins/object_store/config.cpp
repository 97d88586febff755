/*
 * Turns a destination path and a connection's JSON into the bucket, key and client settings for
 * one of three object stores. resolve_path comes first: it splits the path, or joins a plain key
 * to the profile's default bucket. The resulting ObjectPath is moved into s3_target, gcs_target or
 * azure_target, which read the remaining fields. Refusals travel back as message text in a Result.
 * No state is kept between calls; environment variables come in through a parameter.
 */
#include "plugins/object_store/config.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "karvo-protocol/plugin/connection_values.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_bool;
using karvo_protocol::plugin::conn_str;

/// The schemes a kind's paths may start with, in the order they are tried.
std::vector<std::string_view> path_schemes(Kind kind) {
  // There is no default label, so a compiler can warn when a new Kind isn't handled. The return
  // after the switch serves a value outside the enumeration.
  switch (kind) {
    case Kind::S3:
      return {"s3"};
    case Kind::Gcs:
      return {"gs"};
    case Kind::AzureBlob:
      return {"az", "azure"};
  }
  return {};
}

// A missing or unrecognised value counts as false: the strings "yes" and "1" and a JSON true turn
// a flag on, while "Yes" and the number 1 don't.
bool is_set(const Json& connection, std::string_view key) {
  return conn_bool(connection, key).value_or(false);
}

// A fixed list instead of std::isspace, whose answer depends on the locale.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes outside A to Z pass through unchanged, so UTF-8 text survives and the locale plays no
// part.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

karvo::Result<ObjectPath> object_path(Kind kind, const std::string& path, std::string bucket,
                                      std::string key) {
  // An empty bucket or key would turn the object request into one on the
  // bucket (or the account), which a service may answer with success while
  // storing nothing.
  if (bucket.empty()) return karvo::fail(fmt::format("`{}` names no bucket", path));
  if (key.empty()) return karvo::fail(fmt::format("`{}` has no object key after the bucket", path));
  std::string location = fmt::format("{}://{}/{}", message_scheme(kind), bucket, key);
  return ObjectPath{std::move(bucket), std::move(key), std::move(location)};
}

}  // namespace

std::string_view plugin_name(Kind kind) {
  switch (kind) {
    case Kind::S3:
      return "s3";
    case Kind::Gcs:
      return "gcs";
    case Kind::AzureBlob:
      return "azure_blob";
  }
  return "";
}

std::string_view message_scheme(Kind kind) {
  switch (kind) {
    case Kind::S3:
      return "s3";
    case Kind::Gcs:
      return "gs";
    case Kind::AzureBlob:
      return "az";
  }
  return "";
}

std::string_view bucket_field(Kind kind) {
  switch (kind) {
    case Kind::S3:
    case Kind::Gcs:
      return "bucket";
    case Kind::AzureBlob:
      return "container";
  }
  return "";
}

std::optional<std::string> env_value(const Environment& env, std::string_view name) {
  // The map's std::less<> lets find take the string_view without building a string first.
  auto found = env.find(name);
  if (found == env.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// The certificate variables are read before env is moved into the context; after the move there
// would be nothing left to find.
Context make_context(Environment env) {
  Context context;
  context.http.roots.ca_file = env_value(env, "SSL_CERT_FILE");
  context.http.roots.ca_folder = env_value(env, "SSL_CERT_DIR");
  context.http.path_as_is = true;
  context.env = std::move(env);
  return context;
}

karvo::Result<ObjectPath> resolve_path(Kind kind, const std::optional<std::string>& remote_path,
                                       const Json& connection) {
  auto default_bucket = conn_str(connection, bucket_field(kind));
  if (!remote_path) return karvo::fail("this destination needs `output.destination.path`");
  const std::string& path = *remote_path;
  for (std::string_view scheme : path_schemes(kind)) {
    std::string prefix = fmt::format("{}://", scheme);
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      return karvo::fail(fmt::format("`{}` has no object key after the bucket", path));
    }
    return object_path(kind, path, std::string(rest.substr(0, slash)),
                       std::string(rest.substr(slash + 1)));
  }
  if (path.find("://") != std::string::npos) {
    return karvo::fail(fmt::format("`{}` isn't a {}:// path", path, message_scheme(kind)));
  }
  if (!default_bucket) {
    return karvo::fail(fmt::format("`{}` has no {}:// prefix and the profile has no `{}`", path,
                                   message_scheme(kind), bucket_field(kind)));
  }
  // Leading slashes are dropped and later ones stay: "/reports//q1.csv" gives "reports//q1.csv". A
  // path of slashes alone gives an empty key, which object_path refuses.
  auto key_start = path.find_first_not_of('/');
  std::string key = key_start == std::string::npos ? std::string() : path.substr(key_start);
  return object_path(kind, path, std::move(*default_bucket), std::move(key));
}

karvo::Result<S3Target> s3_target(ObjectPath path, const Json& connection, const Environment& env) {
  S3Target target;
  target.path = std::move(path);
  target.region = conn_str(connection, "region");
  // A key id in the connection selects fixed keys, and `profile` is then not read. Without one, a
  // lone `session_token` or `secret_access_key` is ignored.
  if (auto key_id = conn_str(connection, "access_key_id")) {
    auto secret = conn_str(connection, "secret_access_key");
    if (!secret) return karvo::fail("`access_key_id` needs `secret_access_key`");
    target.keys = S3Keys{std::move(*key_id), std::move(*secret), conn_str(connection, "session_token")};
  } else {
    target.profile = conn_str(connection, "profile");
  }
  target.endpoint = conn_str(connection, "endpoint");
  // Without keys in the profile the client starts from the environment, whose
  // endpoint applies unless the profile names one.
  if (!target.endpoint && !target.keys) {
    target.endpoint = env_value(env, "AWS_ENDPOINT_URL_S3");
    if (!target.endpoint) target.endpoint = env_value(env, "AWS_ENDPOINT_URL");
  }
  target.allow_http = is_set(connection, "allow_http") ||
                      (target.endpoint && target.endpoint->starts_with("http://"));
  return target;
}

// Both forms of the service account key may be set; they are passed on as they are, with no choice
// made here.
GcsTarget gcs_target(ObjectPath path, const Json& connection) {
  return GcsTarget{std::move(path), conn_str(connection, "endpoint"),
                   conn_str(connection, "service_account_key_path"),
                   conn_str(connection, "service_account_key")};
}

karvo::Result<AzureTarget> azure_target(ObjectPath path, const Json& connection) {
  auto account = conn_str(connection, "account_name");
  auto endpoint = conn_str(connection, "endpoint");
  // This starting value survives only when a connection string holds neither key nor signature;
  // the other branches replace it or fail.
  AzureCredential credential = AzureAnonymous{};
  // A connection string shuts out the separate credential fields, even when it holds no
  // credential. Its account name and endpoint replace those of the profile.
  if (auto text = conn_str(connection, "connection_string")) {
    auto entries = parse_connection_string(*text);
    if (auto found = entries.find("accountname"); found != entries.end()) account = found->second;
    if (auto found = entries.find("blobendpoint"); found != entries.end()) endpoint = found->second;
    // Both given: the account key signs, as it can do everything a signature can.
    if (auto found = entries.find("sharedaccesssignature"); found != entries.end()) {
      credential = AzureSas{found->second};
    }
    // Must stay after the signature's block, because the later assignment is what makes the key
    // win.
    if (auto found = entries.find("accountkey"); found != entries.end()) {
      credential = AzureAccountKey{found->second};
    }
  } else if (auto sas = conn_str(connection, "sas_token")) {
    auto start = sas->find_first_not_of('?');
    credential = AzureSas{start == std::string::npos ? std::string() : sas->substr(start)};
  } else if (auto key = conn_str(connection, "access_key")) {
    credential = AzureAccountKey{std::move(*key)};
  } else if (is_set(connection, "use_managed_identity")) {
    credential = AzureManagedIdentity{};
  } else if (is_set(connection, "use_azure_cli")) {
    credential = AzureCli{};
  } else {
    return karvo::fail(
        "azure_blob needs `connection_string`, `sas_token`, `access_key`, "
        "`use_managed_identity: true` or `use_azure_cli: true`");
  }
  // The empty check is needed for a connection string such as "AccountName=", whose empty value
  // replaces the profile's name.
  if (!account || account->empty()) {
    return karvo::fail("azure_blob needs `account_name` (or a connection string with AccountName)");
  }
  AzureTarget target;
  target.path = std::move(path);
  target.account_name = std::move(*account);
  // An empty endpoint is left out, so the target falls back to the account's public address.
  if (endpoint && !endpoint->empty()) target.endpoint = std::move(endpoint);
  target.credential = std::move(credential);
  target.allow_http = target.endpoint && target.endpoint->starts_with("http://");
  return target;
}

std::map<std::string, std::string> parse_connection_string(std::string_view text) {
  std::map<std::string, std::string> entries;
  while (true) {
    auto end = text.find(';');
    std::string_view piece = text.substr(0, end);
    // Splits at the first '=', so base64 padding stays in the value: "AccountKey = a=b==" gives
    // "accountkey" and "a=b==". A piece without '=' is skipped.
    if (auto equals = piece.find('='); equals != std::string_view::npos) {
      entries[ascii_lower(trim(piece.substr(0, equals)))] = std::string(trim(piece.substr(equals + 1)));
    }
    // Must leave before the next line: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last piece for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace karvo_plugin_object_store
