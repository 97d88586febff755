// What a delivery's connection and destination path resolve to, before any
// byte is sent: the bucket (or container) and object key, and the settings of
// the S3, Google Cloud Storage or Azure Blob client. Every refusal made before
// a transfer comes from here, as the complete error text of the reply.
// Nothing here touches the network; the environment arrives in a Context.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_plugin_object_store {

enum class Kind { S3, Gcs, AzureBlob };

/// "s3", "gcs", "azure_blob".
std::string_view plugin_name(Kind kind);
/// The scheme that messages and locations use: "s3", "gs", "az".
std::string_view message_scheme(Kind kind);
/// The profile field holding the default bucket: "bucket" or "container".
std::string_view bucket_field(Kind kind);

/// The process environment, read once by the program's main.
using Environment = std::map<std::string, std::string, std::less<>>;

/// The value of an environment variable; nothing when unset or empty.
std::optional<std::string> env_value(const Environment& env, std::string_view name);

/// The time requests are signed with; the system clock outside tests.
using Clock = std::chrono::system_clock::time_point (*)();

/// What every delivery of the program shares: the environment (for the
/// credential chains and the clients' own variables) and the HTTP settings
/// every request starts from.
struct Context {
  Environment env;
  /// Certificate authorities from SSL_CERT_FILE and SSL_CERT_DIR, paths sent
  /// as written (a key `a/../b` must not land under `b`).
  karvo_http::Settings http;
  Clock now = &std::chrono::system_clock::now;
};

Context make_context(Environment env);

/// Where one delivery goes. Bucket and key are never empty.
struct ObjectPath {
  std::string bucket;
  std::string key;
  /// "{scheme}://{bucket}/{key}", for messages and the delivery's answer.
  std::string location;
};

karvo::Result<ObjectPath> resolve_path(Kind kind, const std::optional<std::string>& remote_path,
                                       const karvo_protocol::msg::Json& connection);

struct S3Keys {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

struct S3Target {
  ObjectPath path;
  /// The profile's `region`; when absent the credential chain's region (or,
  /// with keys in the profile, none: the client's default).
  std::optional<std::string> region;
  /// Keys from the profile; nothing means the credential chain.
  std::optional<S3Keys> keys;
  /// The chain's profile name; only read when `keys` is absent.
  std::optional<std::string> profile;
  /// Base address of an S3-compatible service; requests then go path-style.
  std::optional<std::string> endpoint;
  bool allow_http = false;
};

/// Fails with "`access_key_id` needs `secret_access_key`".
karvo::Result<S3Target> s3_target(ObjectPath path, const karvo_protocol::msg::Json& connection,
                                  const Environment& env);

struct GcsTarget {
  ObjectPath path;
  /// The connection's `endpoint`, as written (trailing slashes included).
  std::optional<std::string> endpoint;
  std::optional<std::string> service_account_key_path;
  /// The key itself, as JSON text.
  std::optional<std::string> service_account_key;
};

GcsTarget gcs_target(ObjectPath path, const karvo_protocol::msg::Json& connection);

/// The storage account key, base64 as given.
struct AzureAccountKey {
  std::string key;
};
/// A shared access signature, without any leading '?'.
struct AzureSas {
  std::string token;
};
/// Credentials from the environment's Azure variables, else the host's
/// managed identity; the client reads Context::env for both.
struct AzureManagedIdentity {};
/// A token from the Azure command-line tool's login.
struct AzureCli {};
/// A connection string that names neither key nor signature: requests go unsigned.
struct AzureAnonymous {};

using AzureCredential =
    std::variant<AzureAnonymous, AzureAccountKey, AzureSas, AzureManagedIdentity, AzureCli>;

struct AzureTarget {
  /// bucket is the container, key the blob name.
  ObjectPath path;
  std::string account_name;
  /// The Blob service's base address; nothing means the account's public one.
  std::optional<std::string> endpoint;
  AzureCredential credential;
  /// Set when the endpoint begins with "http://".
  bool allow_http = false;
};

/// Fails with the credential message, then with the account-name message.
karvo::Result<AzureTarget> azure_target(ObjectPath path, const karvo_protocol::msg::Json& connection);

/// Entries of an Azure connection string: names trimmed and lower-cased,
/// values trimmed, a later entry replacing an earlier one of the same name.
std::map<std::string, std::string> parse_connection_string(std::string_view text);

}  // namespace karvo_plugin_object_store
