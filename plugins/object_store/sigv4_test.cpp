#include "plugins/object_store/sigv4.h"

#include <gtest/gtest.h>

#include "karvo-crypto/digest.h"

namespace karvo_plugin_object_store::sigv4 {
namespace {

using namespace std::chrono_literals;

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string authorization(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.starts_with("Authorization: ")) return line.substr(15);
  }
  return "";
}

// The worked examples of S3's header-signing documentation.
TEST(Sign, MatchesTheS3Examples) {
  const Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};
  const auto when = std::chrono::sys_days{std::chrono::year{2013} / 5 / 24};
  const struct {
    const char* name;
    Request request;
    std::string signed_headers;
    std::string signature;
  } cases[] = {
      {"get object with range",
       {"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmptyHash, true},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"put object",
       {"PUT",
        "examplebucket.s3.amazonaws.com",
        "/test%24file.text",
        {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        karvo_crypto::sha256_hex("Welcome to Amazon S3."),
        true},
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"valueless parameter",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"lifecycle", ""}}, {}, kEmptyHash, true},
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"parameters sorted",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, kEmptyHash, true},
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = sign(c.request, credentials, "us-east-1", "s3", when);
    EXPECT_EQ(authorization(lines),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=" + c.signed_headers + ", Signature=" + c.signature);
  }
}

// Cases of AWS's generic signing test suite (service "service", no payload header).
TEST(Sign, MatchesTheGenericSuite) {
  const Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
  const auto when = std::chrono::sys_days{std::chrono::year{2015} / 8 / 30} + 12h + 36min;
  const struct {
    const char* name;
    Pairs query;
    std::string signature;
  } cases[] = {
      {"get vanilla", {}, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"query order", {{"Param2", "value2"}, {"Param1", "value1"}},
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{"GET", "example.amazonaws.com", "/", c.query, {}, kEmptyHash, false};
    auto lines = sign(request, credentials, "us-east-1", "service", when);
    EXPECT_EQ(lines[0], "x-amz-date: 20150830T123600Z");
    EXPECT_EQ(authorization(lines),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, Signature=" + c.signature);
  }
}

TEST(CanonicalRequest, EncodesQueryAndSignsTheSessionToken) {
  Request request{"POST",
                  "Bucket.Example:9000",
                  "/b/a%20b%2Bc//d",
                  {{"uploadId", "x/y+z=="}, {"partNumber", "10"}, {"uploads", ""}},
                  {{"Content-Type", "  text/plain   with   blanks "}},
                  "UNSIGNED-PAYLOAD",
                  true};
  EXPECT_EQ(canonical_request(request, "20240101T000000Z", std::string("TOKEN")),
            "POST\n/b/a%20b%2Bc//d\npartNumber=10&uploadId=x%2Fy%2Bz%3D%3D&uploads=\n"
            "content-type:text/plain with blanks\nhost:bucket.example:9000\n"
            "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20240101T000000Z\nx-amz-security-token:TOKEN\n\n"
            "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token\nUNSIGNED-PAYLOAD");
}

}  // namespace
}  // namespace karvo_plugin_object_store::sigv4
