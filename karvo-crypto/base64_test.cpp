#include "karvo-crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_crypto {
namespace {

TEST(Base64, RoundTripsTheRfc4648Vectors) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, DecodingRefusesJunk) {
  const char* const refused[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Z===",      // too much padding
      "Zg==Zg==",  // padding before the end
      "Zm9v\n",    // white space
      "Zm9-",      // URL-safe alphabet
      "Zh==",      // stray bits after the last byte
      "Zm9=Zm9v",  // padding inside
      "=Zm9",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text));
  }
}

}  // namespace
}  // namespace karvo_crypto
