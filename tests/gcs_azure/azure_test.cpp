// The azure_blob plugin's upload with credentials from outside the profile
// (the environment's, the managed identity's, the az login's) against the
// loopback stand-in, and how requests carry a shared access signature.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_fixture.h"
#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "plugins/object_store/azure.h"
#include "plugins/object_store/azure_auth.h"

namespace karvo_plugin_object_store {
namespace {

// Used for the upload of 20 MiB, or 20,971,520 bytes, which the case's name says goes up in
// blocks.
constexpr std::size_t kMiB = 1024 * 1024;

// Points uploads at the loopback server and builds the surroundings a credential is looked up in.
// `target` describes where to upload and with which credential; `az_path` gives an environment
// whose `az` is a script written by the test.
class AzureTokens : public karvo::test::CloudFixture {
 protected:
  AzureTarget target(const std::string& key, AzureCredential credential) const {
    AzureTarget made;
    made.path = ObjectPath{"c", key, "az://c/" + key};
    made.account_name = "acct";
    made.endpoint = base() + "/blob";
    made.credential = std::move(credential);
    // Permits an endpoint without TLS, which the loopback server needs.
    made.allow_http = true;
    return made;
  }
  /// A stand-in `az` in a PATH folder of its own: records its arguments, then runs `body`.
  Environment az_path(const std::string& folder, const std::string& body) const {
    // Separate folders let several versions of the script exist side by side, since a case table
    // creates its scripts before its loop starts.
    std::filesystem::create_directories(path(folder));
    // The arguments go to `az-args` with `>`, so the file holds the latest run alone. `body` is
    // passed as an argument to the formatter, so JSON braces in it are left as they are.
    const std::string script = fmt::format("#!/bin/sh\necho \"$@\" > {}\n{}\n", path("az-args").string(), body);
    EXPECT_TRUE(karvo::write_file_atomically(path(folder + "/az"), script));
    // Without the execute bit the script couldn't be run as a program.
    std::filesystem::permissions(path(folder + "/az"), std::filesystem::perms::owner_all);
    // The test's folder comes first, so its `az` is found before one installed on the machine.
    return {{"PATH", path(folder).string() + ":/usr/bin:/bin"}};
  }
};

TEST_F(AzureTokens, UploadsWithTokensFromTheEnvironmentAndTheAzLogin) {
  const std::string az_token = R"(echo '{"accessToken": "azure-mock-token", "tokenType": "Bearer"}')";
  // `AzureManagedIdentity` stands for several sources, and the variables in `env` decide which one
  // supplies the token. The sizes cover an empty file, a small one and one large enough for
  // blocks.
  const struct {
    const char* name;
    AzureCredential credential;
    Environment env;
    std::size_t size;
  } cases[] = {
      {"managed identity", AzureManagedIdentity{}, {{"AZURE_MSI_ENDPOINT", base() + "/msi/token"}}, 5},
      {"managed identity, blocks", AzureManagedIdentity{}, {{"IDENTITY_ENDPOINT", base() + "/msi/token"}}, 20 * kMiB},
      {"client secret", AzureManagedIdentity{},
       {{"AZURE_CLIENT_ID", "app"}, {"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_SECRET", "s3cret"},
        {"AZURE_AUTHORITY_HOST", base() + "/entra"}}, 5},
      {"federated token", AzureManagedIdentity{},
       {{"AZURE_CLIENT_ID", "app"}, {"AZURE_TENANT_ID", "t1"},
        {"AZURE_FEDERATED_TOKEN_FILE", write("federated", "federated-jwt\n")},
        {"AZURE_AUTHORITY_HOST", base() + "/entra"}}, 5},
      {"environment token", AzureManagedIdentity{}, {{"AZURE_STORAGE_TOKEN", "azure-mock-token"}}, 0},
      {"az login", AzureCli{}, az_path("az-good", az_token), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case names put spaces and a comma into the key, so the upload's path encoding is
    // exercised along the way.
    const std::string key = std::string("in/") + c.name + ".csv";
    const std::string local = write_sized("f", c.size);
    auto uploaded = azure_upload(target(key, c.credential), local, make_context(c.env));
    ASSERT_TRUE(uploaded) << uploaded.error();
    // The fallback `?` keeps an unreadable local file from passing as equal to an empty object.
    EXPECT_EQ(object("c/" + key), karvo::read_file(local).value_or("?"));
  }
  // Checked after the loop because one case alone runs `az`. `echo` joins the arguments with
  // spaces and adds the line break.
  EXPECT_EQ(karvo::read_file(path("az-args")).value_or(""),
            "account get-access-token --resource https://storage.azure.com --output json\n");
}

TEST_F(AzureTokens, ReportsCredentialFailuresAsUploadFailures) {
  // The refusing endpoint has `?x=secret` in its address, but the expected message stops at
  // `/nothing`: a query may hold credentials and must stay out of errors. In the `no az` case PATH
  // has a single folder, so an installed `az` can't be picked up.
  const struct {
    const char* name;
    AzureCredential credential;
    Environment env;
    std::string expected;
  } cases[] = {
      {"identity endpoint refuses", AzureManagedIdentity{}, {{"AZURE_MSI_ENDPOINT", base() + "/nothing?x=secret"}},
       fmt::format("upload to az://c/k failed: no Azure credentials in the environment and no managed identity: "
                   "the managed identity endpoint {}/nothing refused: HTTP 404 Not Found: not found",
                   base())},
      {"client secret refused", AzureManagedIdentity{},
       {{"AZURE_CLIENT_ID", "app"}, {"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_SECRET", "wrong"},
        {"AZURE_AUTHORITY_HOST", base() + "/entra"}},
       fmt::format("upload to az://c/k failed: the Microsoft Entra token endpoint {}/entra/t1/oauth2/v2.0/token "
                   "refused: HTTP 401 Unauthorized: {{\"error\": \"invalid_client\"}}",
                   base())},
      {"environment key not base64", AzureManagedIdentity{}, {{"AZURE_STORAGE_ACCOUNT_KEY", "not base64!"}},
       "upload to az://c/k failed: the Azure storage account key isn't base64"},
      {"az fails", AzureCli{}, az_path("az-fails", "echo \"Please run 'az login' to setup account.\" >&2\nexit 1"),
       "upload to az://c/k failed: `az account get-access-token` failed with exit status 1: Please run 'az login' "
       "to setup account."},
      {"az prints no token", AzureCli{}, az_path("az-silent", "echo '{}'"),
       "upload to az://c/k failed: `az account get-access-token` printed no access token"},
      {"no az", AzureCli{}, {{"PATH", path("empty").string()}},
       "upload to az://c/k failed: can't run the Azure command-line tool: `az` isn't on PATH"},
      {"token refused by the service", AzureManagedIdentity{}, {{"AZURE_STORAGE_TOKEN", "stale"}},
       "upload to az://c/k failed: HTTP 403 Forbidden: NoAuthenticationInformation: Server failed to authenticate "
       "the request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto uploaded = azure_upload(target("k", c.credential), write("f", "x"), make_context(c.env));
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), c.expected);
  }
}

TEST(AzureAuthorise, PutsASharedAccessSignatureAfterTheRequestsOwnQuery) {
  BlobRequest request;
  request.service = "http://127.0.0.1:10000/devstoreaccount1";
  request.container = "c";
  // Mixes a space, a plus sign, a UTF-8 letter and a double slash. The slashes must stay as they
  // are, since they are part of the blob's name, while the rest is percent-encoded.
  request.blob = "a b/+\xC3\xA9//x.csv";
  const std::string date = "Fri, 18 Dec 2026 10:00:00 GMT";
  AzureTarget target;
  target.account_name = "devstoreaccount1";
  // Leading question marks are dropped, and `%3D` is already encoded: encoding it again would give
  // `%253D` and break the signature.
  target.credential = AzureSas{"??sv=2019-12-12&sig=abc%3D"};
  auto auth = azure_auth(target, make_context({}));
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(authorise(request, *auth, date).url,
            "http://127.0.0.1:10000/devstoreaccount1/c/a%20b/%2B%C3%A9//x.csv?sv=2019-12-12&sig=abc%3D");
  // The request's own values do get encoded, `MDA=+/` becoming `MDA%3D%2B%2F`, and the signature
  // text is then joined on with `&` instead of `?`.
  request.query = {{"comp", "block"}, {"blockid", "MDA=+/"}};
  EXPECT_EQ(authorise(request, *auth, date).url,
            "http://127.0.0.1:10000/devstoreaccount1/c/a%20b/%2B%C3%A9//x.csv?comp=block&blockid=MDA%3D%2B%2F"
            "&sv=2019-12-12&sig=abc%3D");
  const auto headers = authorise(request, *auth, date).headers;
  // The signature in the address is the whole proof of access, so no `Authorization` header is
  // added.
  EXPECT_EQ(headers, (std::vector<std::string>{"x-ms-date: " + date, "x-ms-version: 2021-12-02"}));
}

TEST(AzureAuthorise, SignsWithSharedKeyOverTheCanonicalRequest) {
  BlobRequest request;
  request.service = "http://127.0.0.1:10000/devstoreaccount1/";
  request.service.pop_back();
  request.container = "c";
  request.blob = "d/e f.csv";
  request.query = {{"comp", "block"}, {"blockid", "QQ=="}};
  request.ms_headers = {{"x-ms-blob-type", "BlockBlob"}};
  request.content_length = 5;
  // The account comes twice in the resource line: once as the account, once as the first part of
  // the service's path. Query parameters are sorted by name, so `blockid` precedes `comp`, and
  // keep their raw values, while the blob's path is signed in its encoded form. Both sides must
  // build the same text or the signature won't match.
  EXPECT_EQ(string_to_sign(request, "devstoreaccount1", "Fri, 18 Dec 2026 10:00:00 GMT"),
            "PUT\n\n\n5\n\n\n\n\n\n\n\n\n"
            "x-ms-blob-type:BlockBlob\nx-ms-date:Fri, 18 Dec 2026 10:00:00 GMT\nx-ms-version:2021-12-02\n"
            "/devstoreaccount1/devstoreaccount1/c/d/e%20f.csv\nblockid:QQ==\ncomp:block");
  AzureTarget target;
  target.account_name = "acct";
  // A key that can't be decoded is refused when the credential is prepared, before a request is
  // signed with it.
  target.credential = AzureAccountKey{"not base64"};
  auto auth = azure_auth(target, make_context({}));
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error(), "the Azure storage account key isn't base64");
}

}  // namespace
}  // namespace karvo_plugin_object_store
