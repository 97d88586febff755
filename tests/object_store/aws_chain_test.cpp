/*
 * Uploads a small file through the S3 destination to a mock AWS server and checks which
 * credentials and region signed it, or which error came back. Each case supplies the text of the
 * two AWS files, extra environment variables and perhaps a profile; the fixture writes these under
 * a temporary home, builds the environment and delivers. Success is judged from the requests the
 * mock recorded, failure from the full error text. The mock and the home last for one test, so the
 * cases of a table share them and run in order.
 */
#include "plugins/object_store/aws_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "aws_mock.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"
#include "plugins/object_store/aws_profiles.h"
#include "plugins/object_store/object_store.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::msg::Json;

// Common start of the expected errors; `{}` stands for the profile wording, which tried() fills
// in.
const std::string kTried =
    "no AWS credentials found (tried: environment variables, the shared config and credentials files with {}, SSO, "
    "credential_process, web identity, container and instance roles): ";

// Swaps the two characters `{}` for the profile wording: "profile `x`" gives "... credentials
// files with profile `x`, SSO, ...". The specific cause is appended by the caller.
std::string tried(const std::string& profile_text) {
  std::string text = kTried;
  text.replace(text.find("{}"), 2, profile_text);
  return text;
}

// Input of one case: the full text of ~/.aws/config and ~/.aws/credentials, and variables laid
// over the base environment.
struct AwsFiles {
  std::string config;
  std::string credentials;
  Environment env;
};

class AwsChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use folder_ and
    // mock_ without checking them again.
    ASSERT_TRUE(folder_);
    std::filesystem::create_directories(folder_->path() / "mock");
    mock_ = std::make_unique<karvo::test::AwsMock>(folder_->path() / "mock");
    ASSERT_TRUE(mock_->started());
    home_ = folder_->path() / "home";
    std::filesystem::create_directories(home_ / ".aws" / "sso" / "cache");
    write(home_ / "token", "web-token");
    write(home_ / "wrong-token", "not-the-token");
    // Prints valid credentials only when its first argument is `ok` and otherwise exits with 3, so
    // one script serves both the success and the failure case and also shows that arguments are
    // passed on.
    script("creds.sh",
           "#!/bin/sh\n[ \"$1\" = ok ] || exit 3\n"
           "echo '{\"Version\": 1, \"AccessKeyId\": \"AKIDPROCESS\", \"SecretAccessKey\": \"process-secret\", "
           "\"SessionToken\": \"process-token\", \"Expiration\": \"2099-01-01T00:00:00Z\"}'\n");
    // Exits with 0 but prints no JSON, so the failure has to come from reading the output.
    script("junk.sh", "#!/bin/sh\necho 'AKIDPROCESS process-secret'\n");
    // The cache file is named by the SHA-1 of the session name, or of the start URL when a profile
    // has no sso_session. `sess` is the session of the working case and its token is valid until
    // 2099; `old` is the start URL of the failing case and expired in 2001.
    write(home_ / ".aws" / "sso" / "cache" / (karvo_crypto::hex(karvo_crypto::sha1("sess")) + ".json"),
          R"({"accessToken": "sso-token", "expiresAt": "2099-01-01T00:00:00Z"})");
    write(home_ / ".aws" / "sso" / "cache" / (karvo_crypto::hex(karvo_crypto::sha1("old")) + ".json"),
          R"({"accessToken": "sso-token", "expiresAt": "2001-01-01T00:00:00Z"})");
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads or runs it. Existing content is replaced.
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

  // The execute bit is needed because credential_process names the script itself as the command.
  void script(const std::string& name, const std::string& text) {
    write(home_ / name, text);
    ::chmod((home_ / name).c_str(), 0755);
  }

  /// The environment of a test: only what it names, the metadata service off.
  Environment environment(const AwsFiles& setup) const {
    Environment env{{"HOME", home_.string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"AWS_EC2_METADATA_DISABLED", "true"},
                    {"AWS_ENDPOINT_URL_STS", mock_->base() + "/sts"},
                    {"AWS_ENDPOINT_URL_SSO", mock_->base() + "/sso"}};
    // Applied after the base values so that a case can override them, as the instance metadata
    // case does to turn that service back on.
    for (const auto& [name, value] : setup.env) env[name] = value;
    // Both files are rewritten on every call, even with empty text; otherwise profiles from the
    // previous case would still be found.
    write(home_ / ".aws" / "config", setup.config);
    write(home_ / ".aws" / "credentials", setup.credentials);
    return env;
  }

  // Runs one upload with the case's files and environment. A region or profile of nullopt is left
  // out of the connection, so the chain has to find it; the region defaults to a fixed value
  // because only the region test varies it.
  karvo::Result<std::string> deliver(const AwsFiles& setup, const std::optional<std::string>& profile,
                                     const std::optional<std::string>& region = "eu-west-1") {
    std::string local = (folder_->path() / "file.csv").string();
    write(local, "a,b\n");
    Json connection{{"endpoint", mock_->base()}};
    if (region) connection["region"] = *region;
    if (profile) connection["profile"] = *profile;
    // Building the environment also writes the AWS files, so it has to happen before deliver()
    // looks for credentials.
    ObjectStoreDestination destination(Kind::S3, make_context(environment(setup)));
    return destination.deliver(local, "s3://bucket/file.csv", connection);
  }

  /// The access key id that signed the last request to the bucket.
  std::string last_signer() const {
    // Walks a copy of the recorded requests from the newest back, so popping leaves the mock's
    // record alone.
    for (auto request = mock_->requests(); !request.empty(); request.pop_back()) {
      const Json& last = request.back();
      // Fetching credentials can send requests to the mock as well, such as those under /sts or
      // /sso; only bucket requests show who signed the upload.
      if (!last["path"].get<std::string>().starts_with("/bucket/")) continue;
      EXPECT_TRUE(last["verified"].get<bool>()) << last.dump();
      std::string auth = last["headers"]["authorization"];
      // `Credential=` is 11 characters long and the key id runs to the next slash:
      // `Credential=AKIDSTATIC/...` gives AKIDSTATIC.
      auto start = auth.find("Credential=") + 11;
      return auth.substr(start, auth.find('/', start) - start);
    }
    // No bucket request was recorded; the empty string equals none of the expected signers.
    return "";
  }

  std::string path(const char* name) const { return (home_ / name).string(); }

  // Declared before mock_ so that it is destroyed after it: the mock works in a folder inside this
  // one.
  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
  std::unique_ptr<karvo::test::AwsMock> mock_;
  std::filesystem::path home_;
};

// Each source leads to a key id that tells it apart from its rivals: ASIASTS shows that a role was
// assumed, ASIAWEB that a web identity token was exchanged, AKIDSTATIC that keys were used
// directly.
TEST_F(AwsChainTest, FindsCredentialsInEverySource) {
  // Not enough on its own: each case adds the line saying where the role's own credentials come
  // from.
  const std::string role = "role_arn = arn:aws:iam::123456789012:role/reports\n";
  // The same keys that creds.sh prints, here given as environment variables.
  const Environment kEnvironmentKeys{{"AWS_ACCESS_KEY_ID", "AKIDPROCESS"}, {"AWS_SECRET_ACCESS_KEY", "process-secret"},
                                     {"AWS_SESSION_TOKEN", "process-token"}};
  // Two cases differ only in how the profile is chosen. With the role in `[default]` and no
  // profile named, the environment keys sign directly as AKIDPROCESS. With the same role in
  // `envrole`, named by the connection, those keys only serve to assume the role, and ASIASTS
  // signs.
  const struct {
    const char* name;
    AwsFiles setup;
    std::optional<std::string> profile;
    std::string signer;
  } cases[] = {
      {"environment", {"", "", {{"AWS_ACCESS_KEY_ID", "AKIDSTATIC"}, {"AWS_SECRET_ACCESS_KEY", "static-secret"}}},
       std::nullopt, "AKIDSTATIC"},
      {"credentials file", {"", "[default]\naws_access_key_id = AKIDSTATIC\naws_secret_access_key = static-secret\n", {}},
       std::nullopt, "AKIDSTATIC"},
      {"named profile in config",
       {"# comment\n[default]\nregion = us-west-2\n[profile named]\naws_access_key_id=AKIDSTATIC\n"
        "aws_secret_access_key=static-secret ; trailing comment\ns3 =\n  max_concurrent_requests = 4\n",
        "", {}},
       "named", "AKIDSTATIC"},
      {"AWS_PROFILE", {"[profile named]\naws_access_key_id=AKIDSTATIC\naws_secret_access_key=static-secret\n", "",
                       {{"AWS_PROFILE", "named"}}},
       std::nullopt, "AKIDSTATIC"},
      {"assumed role from a source profile", {"[profile r]\n" + role + "source_profile = base\n",
                                              "[base]\naws_access_key_id = AKIDSTATIC\naws_secret_access_key = static-secret\n", {}},
       "r", "ASIASTS"},
      {"environment keys come first", {"[default]\n" + role + "credential_source = Environment\n", "", kEnvironmentKeys},
       std::nullopt, "AKIDPROCESS"},
      {"a named profile comes before environment keys",
       {"[profile envrole]\n" + role + "credential_source = Environment\n", "", kEnvironmentKeys}, "envrole", "ASIASTS"},
      {"web identity profile", {"[default]\n" + role + "web_identity_token_file = " + path("token") + "\n", "", {}},
       std::nullopt, "ASIAWEB"},
      {"SSO session", {"[profile s]\nsso_session = sess\nsso_account_id = 111122223333\nsso_role_name = Reader\n"
                       "[sso-session sess]\nsso_region = eu-west-1\nsso_start_url = https://example.awsapps.com/start\n",
                       "", {}},
       "s", "ASIASSO"},
      {"credential_process", {"[default]\ncredential_process = " + path("creds.sh") + " 'ok'\n", "", {}},
       std::nullopt, "AKIDPROCESS"},
      {"web identity from the environment",
       {"", "", {{"AWS_WEB_IDENTITY_TOKEN_FILE", path("token")}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/x"}}},
       std::nullopt, "ASIAWEB"},
      {"container", {"", "", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", mock_->base() + "/container/credentials"},
                              {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"}}},
       std::nullopt, "ASIACONTAINER"},
      {"instance metadata", {"", "", {{"AWS_EC2_METADATA_DISABLED", "false"},
                                      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", mock_->base() + "/imds/"}}},
       std::nullopt, "ASIAIMDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivered = deliver(c.setup, c.profile);
    // Fatal, since after a failed delivery last_signer() could return the signer of an earlier
    // case.
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(last_signer(), c.signer);
  }
}

// Compares whole messages, so a change of wording in the chain has to be repeated here.
TEST_F(AwsChainTest, NamesWhatWasTriedWhenNothingWorks) {
  // HOME alone decides these paths, and no case sets another variable for them, so they match the
  // ones in the messages.
  const std::string config = aws_config_path({{"HOME", home_.string()}});
  const std::string credentials = aws_credentials_path({{"HOME", home_.string()}});
  const struct {
    const char* name;
    AwsFiles setup;
    std::optional<std::string> profile;
    std::string message;
  } cases[] = {
      {"nothing anywhere", {"", "", {}}, std::nullopt, tried("the default profile") + "no source is configured"},
      {"missing AWS_PROFILE", {"", "", {{"AWS_PROFILE", "nope"}}}, std::nullopt,
       tried("AWS_PROFILE `nope`") + "the profile `nope` could not be loaded: no profile named `nope` in `" + config +
           "` or `" + credentials + "`"},
      {"connection profile wins", {"[profile y]\n", "", {{"AWS_PROFILE", "y"}}}, "x",
       tried("profile `x`") + "the profile `x` could not be loaded: no profile named `x` in `" + config + "` or `" +
           credentials + "`"},
      {"junk in the credentials file", {"", "[default]\nAKIDSTATIC static-secret\n", {}}, std::nullopt,
       tried("the default profile") + "the AWS credentials file `" + credentials +
           "` is not valid: line 2 is neither a [section] nor a `name = value` setting"},
      {"key without secret", {"", "[default]\naws_access_key_id = AKIDSTATIC\n", {}}, std::nullopt,
       tried("the default profile") + "the profile `default` has aws_access_key_id without aws_secret_access_key"},
      {"credential_process fails", {"[default]\ncredential_process = " + path("creds.sh") + " no\n", "", {}},
       std::nullopt, tried("the default profile") + "credential_process `" + path("creds.sh") + "` failed: it exited with status 3"},
      {"credential_process prints junk", {"[default]\ncredential_process = \"" + path("junk.sh") + "\"\n", "", {}},
       std::nullopt, tried("the default profile") + "credential_process `" + path("junk.sh") + "` failed: its output isn't a JSON object"},
      {"credential_process missing", {"[default]\ncredential_process = " + path("nothing.sh") + "\n", "", {}},
       std::nullopt, tried("the default profile") + "credential_process `" + path("nothing.sh") + "` failed: can't run `" + path("nothing.sh") +
                            "`: No such file or directory"},
      {"STS refuses the token",
       {"[default]\nrole_arn = arn:aws:iam::1:role/x\nweb_identity_token_file = " + path("wrong-token") + "\n", "", {}},
       std::nullopt,
       tried("the default profile") +
           "STS AssumeRoleWithWebIdentity for `arn:aws:iam::1:role/x` failed: HTTP 400 Bad Request: InvalidIdentityToken: bad token"},
      {"role without source", {"[default]\nrole_arn = arn:aws:iam::1:role/x\n", "", {}}, std::nullopt,
       tried("the default profile") + "the profile `default` has role_arn but neither source_profile nor credential_source"},
      {"source profile loop",
       {"[profile a]\nrole_arn = r\nsource_profile = b\n[profile b]\nrole_arn = r\nsource_profile = a\n", "", {}}, "a",
       tried("profile `a`") + "the source_profile chain of `a` loops"},
      {"expired SSO login", {"[default]\nsso_start_url = old\nsso_account_id = 1\nsso_role_name = R\nsso_region = eu-west-1\n", "", {}},
       std::nullopt, tried("the default profile") + "the cached SSO login has expired; run `aws sso login`"},
      {"container address off loopback",
       {"", "", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}}}, std::nullopt,
       tried("the default profile") +
           "the container credentials address must be https, or http on loopback or the container agent's address"},
      {"container refuses the token",
       {"", "", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", mock_->base() + "/container/credentials"},
                 {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "stolen"}}},
       std::nullopt, tried("the default profile") + "the container credentials endpoint failed: HTTP 403 Forbidden: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivered = deliver(c.setup, c.profile);
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error(), c.message);
    // Guards the expected texts too: a secret copied into both the message and the table would
    // pass the comparison above.
    for (const char* secret : {"static-secret", "process-secret", "not-the-token", "stolen"}) {
      EXPECT_EQ(delivered.error().find(secret), std::string::npos) << secret;
    }
  }
  // The mock keeps the requests of all the cases, so one pass at the end covers them. Requests for
  // credentials are allowed; only an upload is an error.
  for (const auto& request : mock_->requests()) {
    EXPECT_FALSE(request["path"].get<std::string>().starts_with("/bucket/")) << "sent an upload without credentials";
  }
}

// The order shown is connection, then AWS_REGION, then the profile, then us-east-1. Each case adds
// a stronger source on top of the weaker ones, and the last has none.
TEST_F(AwsChainTest, SignsForTheRegionTheChainFinds) {
  const std::string keys = "aws_access_key_id = AKIDSTATIC\naws_secret_access_key = static-secret\n";
  const struct {
    const char* name;
    AwsFiles setup;
    std::optional<std::string> region;
    // Part of the signature's credential scope, which has the form
    // key/date/region/service/aws4_request. The slashes on both sides make the region match as a
    // whole.
    std::string scope;
  } cases[] = {
      {"profile's region", {"[default]\nregion = ap-southeast-2\n" + keys, "", {}}, std::nullopt, "/ap-southeast-2/s3/"},
      {"environment before profile", {"[default]\nregion = ap-southeast-2\n" + keys, "", {{"AWS_REGION", "eu-north-1"}}},
       std::nullopt, "/eu-north-1/s3/"},
      {"connection before both", {"[default]\nregion = ap-southeast-2\n" + keys, "", {{"AWS_REGION", "eu-north-1"}}},
       "sa-east-1", "/sa-east-1/s3/"},
      {"none anywhere", {"[default]\n" + keys, "", {}}, std::nullopt, "/us-east-1/s3/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the region explicitly, even when it is nullopt, because deliver() would otherwise put
    // its default into the connection and hide the chain's choice.
    auto delivered = deliver(c.setup, std::nullopt, c.region);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(last_signer(), "AKIDSTATIC");
    // The keys are static and need no request of their own, so the newest request is the upload.
    std::string auth = mock_->requests().back()["headers"]["authorization"];
    EXPECT_NE(auth.find(c.scope), std::string::npos) << auth;
  }
}

TEST(AwsError, ShowsEachCauseOnce) {
  EXPECT_EQ(aws_error({"loading failed", {}}), "loading failed");
  EXPECT_EQ(aws_error({"loading failed", {"the file is bad", "line 2"}}), "loading failed: the file is bad: line 2");
  EXPECT_EQ(aws_error({"loading failed: the file is bad", {"the file is bad", "line 2"}}),
            "loading failed: the file is bad: line 2");
}

}  // namespace
}  // namespace karvo_plugin_object_store
