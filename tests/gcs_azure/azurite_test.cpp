// The azure_blob plugin's upload against azurite, which checks SharedKey and
// SAS signatures; what arrived is read back by azurite_client.py, a second
// reading of the signing rules.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "plugins/object_store/azure.h"
#include "tests/support/paths.h"
#include "tests/support/services.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class Azurite : public ::testing::Test {
 protected:
  // Runs before each test. A fatal assertion here ends SetUp, and googletest then skips the test
  // body, so the bodies may use dir_ and the service values without checking them again.
  void SetUp() override {
    KARVO_REQUIRE_SERVICES();
    endpoint_ = karvo::test::service_var("AZURITE_BLOB_ENDPOINT");
    key_ = karvo::test::service_var("AZURITE_KEY");
    ASSERT_FALSE(endpoint_.empty()) << "azurite isn't among the services";
    auto dir = karvo::TempDir::create("karvo-azurite-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // Both tests use the same container, and it may be left over from an earlier run, so the
    // answer 409 (it exists already) is as good as 201 (created).
    const auto created = client("create-container gcsaz");
    ASSERT_TRUE(created.out == "201\n" || created.out == "409\n") << created.out;
  }

  karvo::test::CommandOutput client(const std::string& arguments) const {
    return karvo::test::run_command(fmt::format("/usr/bin/python3 {} {} devstoreaccount1 {} {}", KARVO_AZURITE_CLIENT,
                                                endpoint_, key_, arguments));
  }
  // A read that fails for whatever reason gives `<missing>`. The single quotes keep a name with
  // spaces as one argument for the shell, so a name passed here can't hold a single quote itself.
  std::string blob(const std::string& name) const {
    const auto read = client(fmt::format("get-blob gcsaz '{}'", name));
    return read.status == 0 ? read.out : "<missing>";
  }
  AzureTarget target(const std::string& container, const std::string& key, AzureCredential credential) const {
    AzureTarget made;
    made.path = ObjectPath{container, key, fmt::format("az://{}/{}", container, key)};
    made.account_name = "devstoreaccount1";
    made.endpoint = endpoint_;
    made.credential = std::move(credential);
    made.allow_http = true;
    return made;
  }
  // Each call writes to the same path, so a new file replaces the one before it.
  std::string write_sized(std::size_t size) const {
    std::string bytes(size, '\0');
    // Only the low byte of the sum is kept. The second term moves the pattern on by one every 8192
    // bytes: byte 0 is 0, while byte 8192 is 106496 + 1, whose low byte is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 8192) & 0xFF);
    const std::string local = (dir_->path() / "upload").string();
    EXPECT_TRUE(karvo::write_file_atomically(local, bytes));
    return local;
  }

  std::string endpoint_;
  std::string key_;
  std::optional<karvo::TempDir> dir_;
};

TEST_F(Azurite, DeliversWithAccountKeyAndSharedAccessSignature) {
  const auto sas = client("account-sas");
  ASSERT_EQ(sas.status, 0);
  // The client's first line is the token. It is passed with a question mark in front, so the
  // upload has to accept that form too.
  const std::string sas_token = "?" + sas.out.substr(0, sas.out.find('\n'));
  const struct {
    const char* name;
    AzureCredential credential;
    std::size_t size;
    // The number of blocks the blob should consist of, as the client prints it. Small and empty
    // files are expected to have none. Larger ones are cut every 8 MiB: 20 MiB gives 8 + 8 + 4, so
    // 3 blocks, and 8 MiB and one byte gives 2.
    const char* blocks;
  } cases[] = {
      {"key, empty", AzureAccountKey{key_}, 0, "0\n"},
      {"key, small", AzureAccountKey{key_}, 1000, "0\n"},
      {"key, 20 MiB", AzureAccountKey{key_}, 20 * kMiB, "3\n"},
      {"sas, small", AzureSas{sas_token}, 7, "0\n"},
      {"sas, 8 MiB and one", AzureSas{sas_token}, 8 * kMiB + 1, "2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The doubled slash, the spaces, the comma, the plus sign and the two UTF-8 bytes must each
    // survive both the URL encoding and the signature, or the read below finds no blob of that
    // name.
    const std::string key = fmt::format("2024//{} +\xC3\xA9.csv", c.name);
    const std::string local = write_sized(c.size);
    auto uploaded = azure_upload(target("gcsaz", key, c.credential), local, make_context({}));
    ASSERT_TRUE(uploaded) << uploaded.error();
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print up to 20 MiB. The fallbacks
    // `<missing>` and `?` differ, so two failed reads can't pass as equal.
    EXPECT_TRUE(blob(key) == karvo::read_file(local).value_or("?")) << "the blob differs from the file";
    EXPECT_EQ(client(fmt::format("block-count gcsaz '{}'", key)).out, c.blocks);
  }
}

TEST_F(Azurite, ReportsRefusalsWithTheServicesCode) {
  const std::string wrong_key = "d3Jvbmcga2V5IG9mIHRoZSByaWdodCBzaGFwZSBmb3IgYXp1cml0ZQ==";
  const std::string missing = (dir_->path() / "absent.csv").string();
  const struct {
    const char* name;
    AzureTarget made;
    std::string local;
    std::string expected;
  } cases[] = {
      {"wrong key", target("gcsaz", "k", AzureAccountKey{wrong_key}), write_sized(3),
       "upload to az://gcsaz/k failed: HTTP 403 Forbidden: AuthorizationFailure: Server failed to authenticate the "
       "request. Make sure the value of the Authorization header is formed correctly including the signature."},
      {"wrong key, during the blocks", target("gcsaz", "k", AzureAccountKey{wrong_key}), write_sized(9 * kMiB),
       "upload to az://gcsaz/k failed: HTTP 403 Forbidden: AuthorizationFailure: Server failed to authenticate the "
       "request. Make sure the value of the Authorization header is formed correctly including the signature."},
      {"no such container", target("absent", "k", AzureAccountKey{key_}), write_sized(3),
       "upload to az://absent/k failed: HTTP 404 Not Found: ContainerNotFound: The specified container does not "
       "exist."},
      {"no local file", target("gcsaz", "k", AzureAccountKey{key_}), missing,
       fmt::format("can't read {}: No such file or directory", missing)},
      {"key not base64", target("gcsaz", "k", AzureAccountKey{"???"}), missing,
       "the Azure storage account key isn't base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto uploaded = azure_upload(c.made, c.local, make_context({}));
    ASSERT_FALSE(uploaded);
    // The service ends its messages with the request's id and time.
    EXPECT_EQ(uploaded.error().substr(0, uploaded.error().find(" RequestId:")), c.expected);
  }
  // `k` is the key of every refused upload to this container, so nothing may be stored under it
  // afterwards.
  EXPECT_EQ(blob("k"), "<missing>");
}

}  // namespace
}  // namespace karvo_plugin_object_store
