/*
 * Checks the pure half of masking with tables of cases and small JSON documents: which environment
 * values become secrets, how they are replaced in text, and what stays readable in a JSON tree.
 * The lists go straight to the masking functions, so the process-wide registry plays no part here.
 * Those functions apply a list in the order given, so the cases write it longest first, as collect
 * would return it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-core/secrets/secrets.h"

namespace {

namespace secrets = karvo_core::secrets;
using secrets::SecretList;

// The lists are compared in order, so the rows check sorting as well as filtering: of bbbb, aaaaaa
// and cccc the six-byte value moves to the front and the other two keep the environment's order.
TEST(SecretsCollect, KeepsPrefixedValuesLongerThanThreeCharacters) {
  const struct {
    const char* name;
    std::vector<std::string_view> environment;
    SecretList expected;
  } cases[] = {
      {"no secret variables", {"HOME=/root", "PATH=/bin"}, {}},
      {"three characters or fewer",
       {"KARVO_SECRET_A=abc", "KARVO_SECRET_B=", "KARVO_SECRET_C=x"},
       {}},
      {"four characters", {"KARVO_SECRET_A=abcd"}, {"abcd"}},
      // Two characters in four bytes are still two characters.
      {"counted in characters",
       {"KARVO_SECRET_A=\xC3\xA9\xC3\xA9", "KARVO_SECRET_B=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
      {"name exactly the prefix", {"KARVO_SECRET_=hunter2"}, {"hunter2"}},
      {"prefix in small letters", {"karvo_secret_A=hunter2", "Karvo_Secret_B=hunter3"}, {}},
      {"prefix not at the start", {"MY_KARVO_SECRET_A=hunter2"}, {}},
      {"value holding equals signs", {"KARVO_SECRET_A=a=b=c"}, {"a=b=c"}},
      {"entry without equals", {"KARVO_SECRET_A"}, {}},
      {"invalid UTF-8 value skipped",
       {"KARVO_SECRET_A=ab\xFF\xFE", "KARVO_SECRET_B=\xE0\x80\x80\x80x"},
       {}},
      {"a real replacement character counts",
       {"KARVO_SECRET_A=\xEF\xBF\xBD"
        "abc"},
       {"\xEF\xBF\xBD"
        "abc"}},
      {"invalid UTF-8 name skipped", {"KARVO_SECRET_\xFF=hunter2"}, {}},
      {"longest first, ties in order",
       {"KARVO_SECRET_A=bbbb", "KARVO_SECRET_B=aaaaaa", "KARVO_SECRET_C=cccc"},
       {"aaaaaa", "bbbb", "cccc"}},
      {"adjacent duplicate dropped", {"KARVO_SECRET_A=same", "KARVO_SECRET_B=same"}, {"same"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secrets::collect(c.environment), c.expected);
  }
}

// Each secret is applied to the text the one before it left. For pass-word-1 and word the first
// pass gives "a ***** b word"; the other way round, "pass-*****-1" would stay readable. Of seven
// letters a, the secret aaaa takes four, and the three left over are too few to match again.
TEST(SecretsMask, ReplacesEveryOccurrence) {
  const struct {
    const char* name;
    SecretList secrets;
    std::string text;
    std::string expected;
  } cases[] = {
      {"three times", {"hunter2"}, "hunter2 hunter2hunter2", "***** **********"},
      {"two different secrets",
       {"hunter2", "s3cr"},
       "user hunter2 key s3cr",
       "user ***** key *****"},
      {"longer containing the shorter",
       {"pass-word-1", "word"},
       "a pass-word-1 b word",
       "a ***** b *****"},
      {"five asterisks whatever the length", {"0123456789abcdef"}, "[0123456789abcdef]", "[*****]"},
      {"non-overlapping from the left", {"aaaa"}, "aaaaaaa", "*****aaa"},
      {"multi-byte secret", {"p\xC3\xA4ss"}, "x=p\xC3\xA4ss;", "x=*****;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const secrets::Masked masked = secrets::mask_with(c.text, c.secrets);
    EXPECT_TRUE(masked.is_changed());
    EXPECT_EQ(masked.view(), c.expected);
  }
}

TEST(SecretsMask, ReturnsTheTextItselfWhenNothingMatches) {
  const std::string text = "select 1 -- no secret here";
  for (const SecretList& list : {SecretList{}, SecretList{"hunter2", "abcd"}}) {
    const secrets::Masked masked = secrets::mask_with(text, list);
    EXPECT_FALSE(masked.is_changed());
    // Comparing addresses shows that the view points into text itself; equal characters would also
    // pass for a copy.
    EXPECT_EQ(masked.view().data(), text.data());
    EXPECT_EQ(masked.str(), text);
  }
}

// The first secret holds a quote and a backslash, which the parser has already unescaped when
// strings are compared. The string "true" is masked and the bare true is not, because only strings
// and keys reach mask_with.
TEST(SecretsMaskJson, MasksStringsAndKeysNotTheSyntax) {
  const SecretList list = {"ab\"c\\d", "true", "1234"};
  const auto document = nlohmann::ordered_json::parse(R"({
    "password": "ab\"c\\d",
    "ab\"c\\d": "key holds a secret",
    "list": ["true", true, 1234, "x1234y", null, {"deep": "pre-ab\"c\\d-post"}],
    "count": 1234,
    "flag": true
  })");
  const auto expected = nlohmann::ordered_json::parse(R"({
    "password": "*****",
    "*****": "key holds a secret",
    "list": ["*****", true, 1234, "x*****y", null, {"deep": "pre-*****-post"}],
    "count": 1234,
    "flag": true
  })");
  const nlohmann::ordered_json masked = secrets::mask_json_with(document, list);
  EXPECT_EQ(masked.dump(), expected.dump());
}

// aaaa becomes "*****" with value 1, then z is added, then bbbb masks to the key already present,
// so 3 overwrites 1 in front of z.
TEST(SecretsMaskJson, KeysThatMaskAlikeKeepFirstPlaceLastValue) {
  const SecretList list = {"aaaa", "bbbb"};
  const auto document = nlohmann::ordered_json::parse(R"({"aaaa": 1, "z": 2, "bbbb": 3})");
  EXPECT_EQ(secrets::mask_json_with(document, list).dump(), R"({"*****":3,"z":2})");
}

}  // namespace
