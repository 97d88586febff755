/*
 * Uploads files through ObjectStoreDestination to a mock service on loopback and compares both
 * ends: the URL or error that comes back, and the objects and requests the mock recorded. The
 * fixture gives each of its tests a fresh folder and a running mock. A test scripts any failure
 * first, then delivers, then reads the log through calls() or aborted(), which also check the
 * signatures. The closing test needs no mock and checks the arithmetic of plan_parts().
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "aws_mock.h"
#include "karvo-base/temp_dir.h"
#include "plugins/object_store/object_store.h"
#include "plugins/object_store/s3.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::msg::Json;

constexpr std::size_t kMiB = 1024 * 1024;

/// Bytes that differ from part to part, so a part sent twice or out of order shows.
std::string pattern(std::size_t size) {
  // The i / 4096 term shifts the 251-byte cycle at each 4 KiB block. Parts of 8 MiB therefore
  // start differently: offset 0 holds 0, offset 8 MiB holds (8388608 * 7 + 2048) % 251 = 101, and
  // offset 16 MiB holds 202.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

class S3Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_);
    restart_mock("mock");
  }

  void restart_mock(const std::string& name) {
    // The old mock has to be gone before the new one forks. A child forked earlier would inherit
    // the write end of the old mock's input, which could then stay open after the parent closes it
    // and leave the destructor waiting.
    mock_.reset();
    mock_folder_ = folder_->path() / name;
    std::filesystem::create_directories(mock_folder_);
    mock_ = std::make_unique<karvo::test::AwsMock>(mock_folder_);
    ASSERT_TRUE(mock_->started());
  }

  // The path is the same on each call, so a second call in a test replaces the bytes of the first.
  std::string write_file(const std::string& bytes) {
    auto path = (folder_->path() / "upload.bin").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Json connection() const {
    return Json{{"endpoint", mock_->base()}, {"access_key_id", "AKIDSTATIC"}, {"secret_access_key", "static-secret"},
                {"region", "eu-west-1"}};
  }

  karvo::Result<std::string> deliver(const std::string& local, const std::string& remote, const Json& connection) {
    // No variable of the machine's own environment reaches the plugin here.
    ObjectStoreDestination destination(Kind::S3, make_context({{"AWS_EC2_METADATA_DISABLED", "true"}}));
    return destination.deliver(local, remote, connection);
  }

  /// "METHOD query" of each complete request, parts in order, checking that each was signed right.
  std::vector<std::string> calls() const {
    std::vector<std::string> seen;
    for (const auto& request : mock_->requests()) {
      if (request.contains("incomplete")) continue;
      EXPECT_TRUE(request.value("verified", true)) << request.dump();
      seen.push_back(request["method"].get<std::string>() + " " + request["query"].get<std::string>());
    }
    // Parts run in parallel and may arrive in any order.
    auto is_part = [](const std::string& call) { return call.starts_with("PUT partNumber="); };
    // Sorts the first unbroken run of part uploads and leaves the other calls where they arrived.
    // With no parts both iterators are the end and nothing moves. The order is that of text, which
    // matches part order while part numbers have one digit.
    auto parts = std::find_if(seen.begin(), seen.end(), is_part);
    std::sort(parts, std::find_if_not(parts, seen.end(), is_part));
    return seen;
  }

  /// Whether the multipart upload was aborted. Parts cancelled at the same
  /// time may reach the mock's log after the abort, so its place isn't checked.
  bool aborted() const {
    auto seen = calls();
    return std::any_of(seen.begin(), seen.end(), [](const std::string& call) { return call.starts_with("DELETE uploadId="); });
  }

  // Declared before mock_, so it is destroyed after it: the mock has stopped by the time its
  // folder goes.
  karvo::Result<karvo::TempDir> folder_ = karvo::TempDir::create();
  std::filesystem::path mock_folder_;
  std::unique_ptr<karvo::test::AwsMock> mock_;
};

TEST_F(S3Upload, ObjectsArriveByteForByte) {
  // A plain PUT has an empty query, hence the trailing space in "PUT ". A file of exactly 8 MiB
  // still goes as one PUT; one more byte makes it multipart, with a second part of a single byte.
  const struct {
    const char* name;
    std::size_t size;
    std::vector<std::string> calls;
  } cases[] = {
      {"empty file", 0, {"PUT "}},
      {"small file", 1000, {"PUT "}},
      {"exactly one buffer", 8 * kMiB, {"PUT "}},
      {"one byte over", 8 * kMiB + 1,
       {"POST uploads=", "PUT partNumber=1&uploadId=upload-1", "PUT partNumber=2&uploadId=upload-1",
        "POST uploadId=upload-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one mock, so the log is dropped to let calls() see this case alone.
    std::filesystem::remove(mock_folder_ / "requests.jsonl");
    const std::string bytes = pattern(c.size);
    auto delivered = deliver(write_file(bytes), "s3://bucket/reports/out.csv", connection());
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(*delivered, "s3://bucket/reports/out.csv");
    EXPECT_EQ(mock_->object("bucket", "reports/out.csv"), bytes);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(S3Upload, TwentyMebibytesGoAsThreeParts) {
  const std::string bytes = pattern(20 * kMiB);
  auto delivered = deliver(write_file(bytes), "s3://bucket/big.bin", connection());
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(mock_->object("bucket", "big.bin"), bytes);
  std::vector<std::size_t> part_sizes;
  for (const auto& request : mock_->requests()) {
    if (request["query"].get<std::string>().starts_with("partNumber=")) part_sizes.push_back(request["body_bytes"]);
  }
  // Arrival order is not fixed, so the sizes are compared largest first: 20 = 8 + 8 + 4 MiB.
  std::sort(part_sizes.begin(), part_sizes.end(), std::greater<>());
  EXPECT_EQ(part_sizes, (std::vector<std::size_t>{8 * kMiB, 8 * kMiB, 4 * kMiB}));
  EXPECT_EQ(calls().back(), "POST uploadId=upload-1");
}

TEST_F(S3Upload, KeysTravelEncodedOnceAndAsWritten) {
  // Dot segments and doubled slashes are part of an S3 key, yet libcurl by default folds "a/../b"
  // into "b". The path must arrive as written, and escaped once: a space is "%20", where a second
  // pass would give "%2520". The body is the key itself, so a mix-up between cases shows.
  const struct {
    const char* key;
    const char* path;
  } cases[] = {
      {"a/./b", "/bucket/a/./b"},
      {"a/../b", "/bucket/a/../b"},
      {"x//y", "/bucket/x//y"},
      {"with space+plus.csv", "/bucket/with%20space%2Bplus.csv"},
      {"caf\u00e9/\u65e5\u672c.csv", "/bucket/caf%C3%A9/%E6%97%A5%E6%9C%AC.csv"},
      {"odd=&?#%.csv", "/bucket/odd%3D%26%3F%23%25.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::filesystem::remove(mock_folder_ / "requests.jsonl");
    auto delivered = deliver(write_file(c.key), std::string("s3://bucket/") + c.key, connection());
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(mock_->object("bucket", c.key), c.key);
    auto requests = mock_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], c.path);
    EXPECT_TRUE(requests[0]["verified"].get<bool>()) << requests[0].dump();
  }
}

// An XML error is reported as its code and message; another body is quoted with its line break
// turned into a space. S3 can answer a completion with status 200 and still put an error in the
// body, so the last case must fail too.
TEST_F(S3Upload, RefusalsAbortTheMultipartUpload) {
  const std::string denied = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
  const struct {
    const char* name;
    Json script;
    std::string message;
  } cases[] = {
      {"first part", Json{{"fail", {{{"method", "PUT"}, {"part", 1}, {"status", 403}, {"body", denied}}}}},
       "upload to s3://bucket/k failed: HTTP 403 Forbidden: AccessDenied: Access Denied"},
      {"last part", Json{{"fail", {{{"method", "PUT"}, {"part", 3}, {"status", 500}, {"body", "<html>\n<b>down</b></html>"}}}}},
       "upload to s3://bucket/k failed: HTTP 500 Internal Server Error: <html> <b>down</b></html>"},
      {"completion refused", Json{{"fail", {{{"method", "POST"}, {"part", "complete"}, {"status", 400},
                                             {"body", "<Error><Code>InvalidPart</Code><Message>One or more of the specified parts could not be found.</Message></Error>"}}}}},
       "upload to s3://bucket/k failed: HTTP 400 Bad Request: InvalidPart: One or more of the specified parts could not be found."},
      {"completion failed after 200", Json{{"fail", {{{"method", "POST"}, {"part", "complete"}, {"status", 200},
                                                      {"body", "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>"}}}}},
       "upload to s3://bucket/k failed: HTTP 200 OK: InternalError: We encountered an internal error."},
  };
  // Splits into parts of 8, 8 and 4 MiB, which makes part 3 of the script the last one.
  const std::string local = write_file(pattern(20 * kMiB));
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A mock of its own per case: a part the last case's abort cancelled may
    // still reach the old one and use up this case's scripted refusal.
    restart_mock(fmt::format("mock-{}", ++case_number));
    mock_->script(c.script);
    auto delivered = deliver(local, "s3://bucket/k", connection());
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error(), c.message);
    EXPECT_TRUE(aborted());
  }
}

TEST_F(S3Upload, ReportsAServerThatDropsTheConnection) {
  // Every time: libcurl sends a request again when a reused connection turns out closed.
  Json closes = Json::array();
  // Ten entries for the same part, so that a resent part 2 is dropped as well.
  for (int i = 0; i < 10; ++i) closes.push_back(Json{{"method", "PUT"}, {"part", 2}});
  mock_->script(Json{{"close", closes}});
  auto delivered = deliver(write_file(pattern(20 * kMiB)), "s3://bucket/k", connection());
  ASSERT_FALSE(delivered);
  EXPECT_TRUE(delivered.error().starts_with("upload to s3://bucket/k failed: ")) << delivered.error();
  EXPECT_TRUE(aborted());
}

TEST_F(S3Upload, AServerThatStopsAnsweringCantHangTheDelivery) {
  // The stall covers PUT requests alone, so the DELETE that aborts the upload still gets its
  // answer.
  mock_->script(Json{{"stall", {{{"method", "PUT"}, {"part", "any"}}}}});
  Context context = make_context({{"AWS_EC2_METADATA_DISABLED", "true"}});
  // Shortened to keep the test quick. deliver() builds its own context and has no way to pass this
  // in, so the destination is made by hand.
  context.http.stall_time = std::chrono::seconds(1);
  ObjectStoreDestination destination(Kind::S3, context);
  auto delivered = destination.deliver(write_file(pattern(20 * kMiB)), "s3://bucket/k", connection());
  ASSERT_FALSE(delivered);
  EXPECT_TRUE(delivered.error().starts_with("upload to s3://bucket/k failed: Operation too slow.")) << delivered.error();
  EXPECT_TRUE(aborted());
}

TEST_F(S3Upload, RefusedSinglePutIsReportedWithoutAbort) {
  // Part 0 here matches a PUT without a part number. The exact call list below shows that neither
  // a retry nor an abort follows, as no multipart upload was begun.
  mock_->script(Json{{"fail", {{{"method", "PUT"}, {"part", 0}, {"status", 403},
                                {"body", "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"}}}}});
  auto delivered = deliver(write_file("x"), "s3://bucket/k", connection());
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), "upload to s3://bucket/k failed: HTTP 403 Forbidden: AccessDenied: Access Denied");
  EXPECT_EQ(calls(), std::vector<std::string>{"PUT "});
}

TEST_F(S3Upload, MissingFileSendsNothing) {
  const std::string missing = (folder_->path() / "missing.csv").string();
  auto delivered = deliver(missing, "s3://bucket/k", connection());
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), "can't read " + missing + ": No such file or directory");
  // The mock is running but was never called; a log file that doesn't exist reads as an empty
  // list.
  EXPECT_TRUE(mock_->requests().empty());
}

TEST_F(S3Upload, WrongSecretIsRefusedByTheService) {
  Json wrong = connection();
  wrong["secret_access_key"] = "not-the-secret";
  auto delivered = deliver(write_file("x"), "s3://bucket/k", wrong);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(),
            "upload to s3://bucket/k failed: HTTP 403 Forbidden: SignatureDoesNotMatch: The request signature we "
            "calculated does not match");
  EXPECT_EQ(delivered.error().find("not-the-secret"), std::string::npos);
}

TEST_F(S3Upload, SendsTheSessionToken) {
  // The endpoint ends in a slash and no region is given; the upload has to work with both.
  Json with_token{{"endpoint", mock_->base() + "/"}, {"access_key_id", "AKIDPROCESS"},
                  {"secret_access_key", "process-secret"}, {"session_token", "process-token"}};
  auto delivered = deliver(write_file("x"), "/plain/key.csv", with_token);
  EXPECT_FALSE(delivered);  // no default bucket
  with_token["bucket"] = "dflt";
  delivered = deliver(write_file("x"), "/plain/key.csv", with_token);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(*delivered, "s3://dflt/plain/key.csv");
  EXPECT_EQ(mock_->object("dflt", "plain/key.csv"), "x");
  EXPECT_EQ(mock_->requests().back()["headers"]["x-amz-security-token"], "process-token");
}

TEST(PlanParts, StaysUnderTheServicesPartLimit) {
  EXPECT_EQ(plan_parts(0).part_bytes, 8 * kMiB);
  EXPECT_EQ(plan_parts(10000ull * 8 * kMiB).part_bytes, 8 * kMiB);
  // One byte more than 10000 parts of 8 MiB can hold. The part size grows to 9 MiB, which needs
  // 8889 parts.
  const std::uint64_t big = 10000ull * 8 * kMiB + 1;
  PartPlan plan = plan_parts(big);
  EXPECT_EQ(plan.part_bytes, 9 * kMiB);
  EXPECT_LE((big + plan.part_bytes - 1) / plan.part_bytes, 10000u);
  EXPECT_EQ(plan.parts_in_flight, 7u);
  // 5 TiB over 10000 parts needs at least 525 MiB per part. Fewer parts are in flight as they
  // grow: seven at 9 MiB, one here.
  const std::uint64_t largest = 5ull << 40;
  plan = plan_parts(largest);
  EXPECT_LE((largest + plan.part_bytes - 1) / plan.part_bytes, 10000u);
  EXPECT_EQ(plan.parts_in_flight, 1u);
}

}  // namespace
}  // namespace karvo_plugin_object_store
