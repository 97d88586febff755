/*
 * Checks how destination paths, connection fields and connection strings resolve, and which
 * message a refusal carries. The larger tests are tables: each row gives an input and the outcome
 * expected, and a loop runs the function under test on it. Where an outcome has several parts, it
 * is flattened into one line of text, so successes and errors share a column. The test that goes
 * through ObjectStoreDestination uses inputs that are refused before a transfer, so no service is
 * needed.
 */
#include "plugins/object_store/config.h"

#include <gtest/gtest.h>

#include "plugins/object_store/object_store.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::msg::Json;

std::string resolved(Kind kind, std::optional<std::string> path, const Json& connection) {
  auto result = resolve_path(kind, path, connection);
  if (!result) return "error: " + result.error();
  return result->bucket + " | " + result->key + " | " + result->location;
}

TEST(ResolvePath, SplitsBucketAndKeyOrRefuses) {
  const Json bucket_r = {{"bucket", "r"}};
  const Json container_c = {{"container", "c"}};
  const struct {
    const char* name;
    Kind kind;
    std::optional<std::string> path;
    Json connection;
    std::string expected;
  } cases[] = {
      {"s3 path", Kind::S3, "s3://b/k", Json::object(), "b | k | s3://b/k"},
      {"later slashes stay", Kind::S3, "s3://b/x//y/", bucket_r, "b | x//y/ | s3://b/x//y/"},
      {"no key", Kind::S3, "s3://b", Json::object(), "error: `s3://b` has no object key after the bucket"},
      {"empty key", Kind::S3, "s3://b/", Json::object(), "error: `s3://b/` has no object key after the bucket"},
      {"empty bucket", Kind::S3, "s3:///k", Json::object(), "error: `s3:///k` names no bucket"},
      {"no path", Kind::S3, std::nullopt, bucket_r, "error: this destination needs `output.destination.path`"},
      {"gs path to s3", Kind::S3, "gs://b/k", bucket_r, "error: `gs://b/k` isn't a s3:// path"},
      {"scheme is case-sensitive", Kind::S3, "S3://b/k", bucket_r, "error: `S3://b/k` isn't a s3:// path"},
      {"azure path to gcs", Kind::Gcs, "azure://c/k", bucket_r, "error: `azure://c/k` isn't a gs:// path"},
      {"gcs path", Kind::Gcs, "gs://b/a b+c", Json::object(), "b | a b+c | gs://b/a b+c"},
      {"plain key", Kind::S3, "/reports//q1.csv", bucket_r, "r | reports//q1.csv | s3://r/reports//q1.csv"},
      {"many leading slashes", Kind::Gcs, "///x", bucket_r, "r | x | gs://r/x"},
      {"plain key is only slashes", Kind::S3, "/", bucket_r, "error: `/` has no object key after the bucket"},
      {"no default bucket", Kind::S3, "x.csv", Json::object(),
       "error: `x.csv` has no s3:// prefix and the profile has no `bucket`"},
      {"empty bucket is none", Kind::Gcs, "x.csv", Json{{"bucket", ""}},
       "error: `x.csv` has no gs:// prefix and the profile has no `bucket`"},
      {"bucket not a string", Kind::S3, "x.csv", Json{{"bucket", 5}},
       "error: `x.csv` has no s3:// prefix and the profile has no `bucket`"},
      {"azure reads container", Kind::AzureBlob, "x.csv", bucket_r,
       "error: `x.csv` has no az:// prefix and the profile has no `container`"},
      {"azure default container", Kind::AzureBlob, "x.csv", container_c, "c | x.csv | az://c/x.csv"},
      {"az path", Kind::AzureBlob, "az://c/x/y.csv", Json::object(), "c | x/y.csv | az://c/x/y.csv"},
      {"azure path reported as az", Kind::AzureBlob, "azure://c/x/y.csv", Json::object(),
       "c | x/y.csv | az://c/x/y.csv"},
      {"azure path without key", Kind::AzureBlob, "azure://c", container_c,
       "error: `azure://c` has no object key after the bucket"},
      {"s3 path to azure", Kind::AzureBlob, "s3://b/k", container_c, "error: `s3://b/k` isn't a az:// path"},
      {"no path before bucket check", Kind::Gcs, std::nullopt, Json::object(),
       "error: this destination needs `output.destination.path`"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure's output. The comparison is an EXPECT, so one wrong row
    // doesn't keep the later ones from running.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolved(c.kind, c.path, c.connection), c.expected);
  }
}

// The S3 tests look at keys, profile, region, endpoint and allow_http, so a fixed path that is
// already resolved will do.
ObjectPath some_path() { return ObjectPath{"b", "k", "s3://b/k"}; }

TEST(S3Target, ReadsKeysOrTheChainsProfile) {
  // Gives `profile` and an environment endpoint alongside the keys, to show that keys in the
  // connection turn both off.
  auto with_keys = s3_target(some_path(),
                             Json{{"access_key_id", "AKID"},
                                  {"secret_access_key", "SECRET"},
                                  {"session_token", "TOKEN"},
                                  {"profile", "ignored"},
                                  {"region", "eu-west-1"}},
                             {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}});
  // The ASSERTs stop the test before the lines below reach into a result or optional that holds
  // nothing; an EXPECT would carry on.
  ASSERT_TRUE(with_keys);
  ASSERT_TRUE(with_keys->keys);
  EXPECT_EQ(with_keys->keys->access_key_id, "AKID");
  EXPECT_EQ(with_keys->keys->secret_access_key, "SECRET");
  EXPECT_EQ(with_keys->keys->session_token, "TOKEN");
  EXPECT_EQ(with_keys->profile, std::nullopt);
  EXPECT_EQ(with_keys->region, "eu-west-1");
  // Keys in the profile start from an empty configuration: no endpoint from the environment.
  EXPECT_EQ(with_keys->endpoint, std::nullopt);
  EXPECT_FALSE(with_keys->allow_http);

  auto chain = s3_target(some_path(), Json{{"profile", "p"}, {"session_token", "ignored"}},
                         {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}});
  ASSERT_TRUE(chain);
  EXPECT_FALSE(chain->keys);
  EXPECT_EQ(chain->profile, "p");
  EXPECT_EQ(chain->endpoint, "http://127.0.0.1:1");
  EXPECT_TRUE(chain->allow_http);

  // An empty secret is treated like a missing one, so the key id stands alone and is refused.
  auto missing = s3_target(some_path(), Json{{"access_key_id", "AKID"}, {"secret_access_key", ""}}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "`access_key_id` needs `secret_access_key`");
}

TEST(S3Target, AllowsHttpOnlyWhenAskedOrTheEndpointIsHttp) {
  const struct {
    const char* name;
    Json connection;
    bool allowed;
  } cases[] = {
      {"yes", Json{{"allow_http", "yes"}}, true},
      {"true", Json{{"allow_http", true}}, true},
      {"Yes", Json{{"allow_http", "Yes"}}, false},
      {"number", Json{{"allow_http", 1}}, false},
      {"http endpoint overrides false", Json{{"allow_http", false}, {"endpoint", "http://127.0.0.1:9"}}, true},
      {"HTTP endpoint", Json{{"endpoint", "HTTP://127.0.0.1:9"}}, false},
      {"https endpoint", Json{{"endpoint", "https://127.0.0.1:9"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is empty, so an endpoint can come from the row's connection alone.
    auto target = s3_target(some_path(), c.connection, {});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->allow_http, c.allowed);
  }
}

// Rows often hold more than one credential, with the losing field set to "ignored", so a change in
// precedence shows up in the result. The row with an empty connection lacks both credential and
// account and expects the credential message, which fixes the order of the two checks.
TEST(AzureTarget, ChoosesTheFirstCredentialThatApplies) {
  const struct {
    const char* name;
    Json connection;
    std::string expected;
  } cases[] = {
      {"connection string overrides account",
       Json{{"account_name", "mine"},
            {"connection_string", " AccountName = other ;AccountKey=a2V5;BlobEndpoint=http://127.0.0.1:1/other"},
            {"sas_token", "ignored"}},
       "other key=a2V5 endpoint=http://127.0.0.1:1/other http"},
      {"connection string signature as written",
       Json{{"account_name", "mine"}, {"connection_string", "SharedAccessSignature=?sv=1&sig=x"}},
       "mine sas=?sv=1&sig=x endpoint=none"},
      {"connection string without credential", Json{{"connection_string", "accountname=a;junk;x=y"}},
       "a anonymous endpoint=none"},
      {"later entry wins", Json{{"connection_string", "AccountName=a;ACCOUNTNAME=b;AccountKey=k"}},
       "b key=k endpoint=none"},
      {"sas without question marks",
       Json{{"account_name", "a"}, {"sas_token", "??sv=1"}, {"access_key", "ignored"}},
       "a sas=sv=1 endpoint=none"},
      {"access key", Json{{"account_name", "a"}, {"access_key", "k"}, {"endpoint", "https://h"}},
       "a key=k endpoint=https://h"},
      {"managed identity", Json{{"account_name", "a"}, {"use_managed_identity", "true"}, {"use_azure_cli", true}},
       "a managed endpoint=none"},
      {"azure cli", Json{{"account_name", "a"}, {"use_managed_identity", "no"}, {"use_azure_cli", "1"}},
       "a cli endpoint=none"},
      {"nothing", Json{{"account_name", "a"}, {"use_managed_identity", 1}},
       "error: azure_blob needs `connection_string`, `sas_token`, `access_key`, "
       "`use_managed_identity: true` or `use_azure_cli: true`"},
      {"credentials before account", Json::object(),
       "error: azure_blob needs `connection_string`, `sas_token`, `access_key`, "
       "`use_managed_identity: true` or `use_azure_cli: true`"},
      {"no account", Json{{"sas_token", "s"}},
       "error: azure_blob needs `account_name` (or a connection string with AccountName)"},
      {"no account in connection string", Json{{"connection_string", "AccountKey=k"}},
       "error: azure_blob needs `account_name` (or a connection string with AccountName)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = azure_target(ObjectPath{"c", "k", "az://c/k"}, c.connection);
    // A refused row is compared here and skipped, since there is no target to visit below.
    if (!target) {
      EXPECT_EQ("error: " + target.error(), c.expected);
      continue;
    }
    // One generic lambda serves all the alternatives of the variant, and the label it returns
    // shows which one was chosen.
    std::string credential = std::visit(
        [](const auto& value) -> std::string {
          using T = std::decay_t<decltype(value)>;
          // T comes from decay_t, which removes the const and the reference that would keep these
          // comparisons from matching. A type not named in the list ends at "anonymous", including
          // one added to the variant later.
          if constexpr (std::is_same_v<T, AzureAccountKey>) return "key=" + value.key;
          if constexpr (std::is_same_v<T, AzureSas>) return "sas=" + value.token;
          if constexpr (std::is_same_v<T, AzureManagedIdentity>) return "managed";
          if constexpr (std::is_same_v<T, AzureCli>) return "cli";
          return "anonymous";
        },
        target->credential);
    std::string shown = target->account_name + " " + credential +
                        " endpoint=" + target->endpoint.value_or("none") + (target->allow_http ? " http" : "");
    EXPECT_EQ(shown, c.expected);
  }
}

// The first row is wrong twice, a path without a key and a key id without a secret, and expects
// the path's message. That fixes the order: the path is resolved before the connection's
// credentials are looked at.
TEST(ObjectStoreDestination, RefusesBeforeAnyTransferInOrder) {
  Context context = make_context({});
  const struct {
    const char* name;
    Kind kind;
    std::optional<std::string> path;
    Json connection;
    std::string expected;
  } cases[] = {
      {"path before keys", Kind::S3, "s3://b", Json{{"access_key_id", "a"}},
       "`s3://b` has no object key after the bucket"},
      {"key id without secret", Kind::S3, "s3://b/k", Json{{"access_key_id", "a"}},
       "`access_key_id` needs `secret_access_key`"},
      {"azure credential", Kind::AzureBlob, "az://c/k", Json{{"account_name", "a"}},
       "azure_blob needs `connection_string`, `sas_token`, `access_key`, `use_managed_identity: true` or "
       "`use_azure_cli: true`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectStoreDestination destination(c.kind, context);
    // The local file doesn't exist, yet the errors expected are about path and credentials, so
    // those checks have to come before a complaint about the file.
    auto delivered = destination.deliver("/nonexistent/file", c.path, c.connection);
    // error() has meaning only for a failed result, so a delivery that succeeds ends the test
    // here.
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error(), c.expected);
  }
}

TEST(ParseConnectionString, TrimsAndFoldsNames) {
  // Splits into five pieces: the protocol, the account key, an empty piece between the two
  // semicolons, "=v" and "n=". The empty piece has no '=' and is dropped, "=v" is stored under the
  // empty name, and "n=" keeps an empty value.
  auto entries = parse_connection_string("  DefaultEndpointsProtocol=https ; AccountKey = a=b== ;;=v;n=");
  EXPECT_EQ(entries.at("defaultendpointsprotocol"), "https");
  // Only the spaces around the first '=' and at the ends are lost; the later '=' signs belong to
  // the value.
  EXPECT_EQ(entries.at("accountkey"), "a=b==");
  EXPECT_EQ(entries.at(""), "v");
  EXPECT_EQ(entries.at("n"), "");
  // Four entries from five pieces confirm that the empty one left nothing behind.
  EXPECT_EQ(entries.size(), 4u);
}

TEST(MakeContext, TrustsTheEnvironmentsAuthorities) {
  // SSL_CERT_DIR is set but empty, which must read as unset; passing "" on would name a folder
  // that isn't there.
  Context context = make_context({{"SSL_CERT_FILE", "/tmp/ca.pem"}, {"SSL_CERT_DIR", ""}});
  EXPECT_EQ(context.http.roots.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(context.http.roots.ca_folder, std::nullopt);
  // Holds whatever the environment contains, because make_context sets it without a condition.
  EXPECT_TRUE(context.http.path_as_is);
}

}  // namespace
}  // namespace karvo_plugin_object_store
