// Deliveries to s3rver (scripts/services): the request flow and XML replies of
// a real S3 implementation, objects read back over plain HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-http/client.h"
#include "plugins/object_store/object_store.h"
#include "tests/support/services.h"

namespace karvo_plugin_object_store {
namespace {

using karvo::test::service_var;
using karvo_protocol::msg::Json;

// Runs the S3 destination against a live s3rver and fetches the stored object back by a separate
// HTTP request, so a wrong upload can't be hidden by the code that sent it.
class S3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    KARVO_REQUIRE_SERVICES();
    ASSERT_TRUE(folder_);
  }

  Json connection() const {
    return Json{{"endpoint", service_var("S3RVER_ENDPOINT")},
                {"bucket", service_var("S3RVER_BUCKET")},
                {"access_key_id", service_var("S3RVER_ACCESS_KEY_ID")},
                {"secret_access_key", service_var("S3RVER_SECRET_ACCESS_KEY")}};
  }

  // A caller's env replaces the default as a whole, so it has to repeat AWS_EC2_METADATA_DISABLED
  // to keep the metadata lookup off.
  karvo::Result<std::string> deliver(const std::string& bytes, const std::string& remote, const Json& connection,
                                     const Environment& env = {{"AWS_EC2_METADATA_DISABLED", "true"}}) {
    const std::string local = (folder_->path() / "upload.bin").string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before deliver() reads them.
    std::ofstream(local, std::ios::binary) << bytes;
    ObjectStoreDestination destination(Kind::S3, make_context(env));
    return destination.deliver(local, remote, connection);
  }

  /// The object's bytes as s3rver serves them, or the status it answered.
  std::string read_back(const std::string& encoded_key) const {
    auto handle = karvo_http::Handle::create({});
    EXPECT_TRUE(handle);
    karvo_http::Request request;
    // The key goes into the URL untouched, so the caller must pass it already percent-encoded.
    request.url = service_var("S3RVER_ENDPOINT") + "/" + service_var("S3RVER_BUCKET") + "/" + encoded_key;
    auto reply = karvo_http::perform(*handle, request);
    if (!reply) return "error: " + reply.error();
    if (reply->status != 200) return "HTTP " + std::to_string(reply->status);
    return reply->body;
  }

  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
};

TEST_F(S3rver, DeliversSmallAndMultipartObjects) {
  std::string big(20 * 1024 * 1024, '\0');
  // 8 MiB is no multiple of 253, so the parts start with different bytes (0, 140 and 27) and a
  // swap would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  const struct {
    const char* name;
    std::string bytes;
    std::string path;
    std::string encoded_key;
  } cases[] = {
      {"empty", "", "/empty.csv", "empty.csv"},
      // s3rver's router refuses doubled slashes in keys, which S3 keeps; the mock covers those.
      {"small with a plain key", "a,b\n1,2\n", "/reports/q1.csv", "reports/q1.csv"},
      {"spaces and plus", "x", "s3://karvo-test/with space+plus.csv", "with%20space%2Bplus.csv"},
      {"non-ASCII", "y", "s3://karvo-test/caf\u00e9.csv", "caf%C3%A9.csv"},
      {"twenty MiB in three parts", big, "s3://karvo-test/big.bin", "big.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivered = deliver(c.bytes, c.path, connection());
    ASSERT_TRUE(delivered) << delivered.error();
    // Paths with a leading slash take the bucket from the connection, the others name karvo-test.
    // read_back() uses S3RVER_BUCKET, so that variable must be karvo-test too.
    EXPECT_TRUE(delivered->starts_with("s3://karvo-test/")) << *delivered;
    // EXPECT_EQ would try to print both 20 MiB strings on a mismatch.
    EXPECT_TRUE(read_back(c.encoded_key) == c.bytes) << c.encoded_key;
  }
}

TEST_F(S3rver, CredentialsFromTheEnvironmentChain) {
  Json connection{{"endpoint", service_var("S3RVER_ENDPOINT")}};
  // HOME points at the test's own folder, which holds no AWS profile files, so the keys must come
  // from the two variables. The connection names no bucket either; the URL supplies it.
  Environment env{{"AWS_EC2_METADATA_DISABLED", "true"},
                  {"HOME", folder_->path().string()},
                  {"AWS_ACCESS_KEY_ID", service_var("S3RVER_ACCESS_KEY_ID")},
                  {"AWS_SECRET_ACCESS_KEY", service_var("S3RVER_SECRET_ACCESS_KEY")}};
  auto delivered = deliver("chain", "s3://karvo-test/chain.txt", connection, env);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(read_back("chain.txt"), "chain");
}

TEST_F(S3rver, ReportsTheServicesRefusal) {
  // The bucket in the URL wins over the one in the connection.
  auto delivered = deliver("x", "s3://no-such-bucket/k", connection());
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(),
            "upload to s3://no-such-bucket/k failed: HTTP 404 Not Found: NoSuchBucket: The specified bucket does not exist");
}

}  // namespace
}  // namespace karvo_plugin_object_store
