#include "karvo-crypto/rs256.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/base64url.h"
#include "karvo-crypto/digest.h"
#include "tests/support/paths.h"

namespace karvo_crypto {
namespace {

// Keys are made by the openssl program for each run, and its own signature of
// the same data is the expected answer: PKCS#1 v1.5 signatures are deterministic.
class Rs256 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = karvo::TempDir::create("karvo-rs256-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
  }
  std::string path(const std::string& name) const { return (dir_->path() / name).string(); }
  std::string run(const std::string& command) const {
    const auto output = karvo::test::run_command(command + " 2>/dev/null");
    EXPECT_EQ(output.status, 0) << command;
    return output.out;
  }
  std::string read(const std::string& name) const {
    auto bytes = karvo::read_file(path(name));
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
  }
  std::optional<karvo::TempDir> dir_;
};

TEST_F(Rs256, SignsAsOpensslDoesWithPkcs8AndPkcs1Keys) {
  run(fmt::format("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out {}", path("key.pem")));
  run(fmt::format("openssl pkey -in {} -traditional -out {}", path("key.pem"), path("key1.pem")));
  const std::string data = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiLwn5iAIn0";
  ASSERT_TRUE(karvo::write_file_atomically(path("data"), data));
  run(fmt::format("openssl dgst -sha256 -sign {} -out {} {}", path("key.pem"), path("sig"), path("data")));
  const std::string expected = read("sig");
  ASSERT_EQ(expected.size(), 256u);
  ASSERT_NE(read("key1.pem").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  for (const char* name : {"key.pem", "key1.pem"}) {
    SCOPED_TRACE(name);
    auto signature = rs256_sign(read(name), data);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(hex(*signature), hex(expected));
  }
}

TEST_F(Rs256, RefusesWhatIsNoUsableRsaKey) {
  run(fmt::format("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out {}", path("ec.pem")));
  run(fmt::format("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc -pass pass:secret "
                  "-out {}",
                  path("encrypted.pem")));
  const struct {
    const char* name;
    std::string key;
    const char* expected;
  } cases[] = {
      {"empty", "", "the private key isn't an unencrypted PEM private key"},
      {"junk", "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n",
       "the private key isn't an unencrypted PEM private key"},
      {"encrypted", read("encrypted.pem"), "the private key isn't an unencrypted PEM private key"},
      {"elliptic curve", read("ec.pem"), "the private key isn't an RSA key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = rs256_sign(c.key, "data");
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(), c.expected);
  }
}

TEST(Base64url, UsesTheUrlAlphabetWithoutPadding) {
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}, {"\xff\xfe", "__4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64url_encode(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace karvo_crypto
