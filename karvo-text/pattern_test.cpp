/*
 * Checks Unicode word characters, successive matches, searching from an offset over invalid UTF-8,
 * and compile errors. all_groups gathers one group from each match that for_each reports, so a
 * whole run of matches compares as one vector.
 */
#include "karvo-text/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karvo_text {
namespace {

std::vector<std::string> all_groups(const Pattern& pattern, std::string_view subject, std::uint32_t group) {
  std::vector<std::string> found;
  pattern.for_each(subject, [&](const Match& match) {
    const auto span = match.group(group);
    // An unset group gets a marker text, so it can't be taken for an empty match.
    found.emplace_back(span ? std::string(span->in(subject)) : "<none>");
  });
  return found;
}

TEST(Pattern, WordCharactersAreUnicode) {
  auto word = Pattern::compile(R"(\w+)");
  ASSERT_TRUE(word);
  EXPECT_EQ(all_groups(*word, "größe = Ελλάδα + 東京", 0), (std::vector<std::string>{"größe", "Ελλάδα", "東京"}));
}

TEST(Pattern, FindsMatchesWithoutOverlapAndSteppingPastEmptyOnes) {
  auto pair = Pattern::compile(R"(a(b)?)");
  ASSERT_TRUE(pair);
  // The matches are ab, a and ab; the optional group takes no part in the second.
  EXPECT_EQ(all_groups(*pair, "abaab", 1), (std::vector<std::string>{"b", "<none>", "b"}));
  auto empty = Pattern::compile("x*");
  ASSERT_TRUE(empty);
  EXPECT_EQ(all_groups(*empty, "axx", 0), (std::vector<std::string>{"", "xx", ""}));
}

TEST(Pattern, SearchesFromAnOffsetAndToleratesInvalidUtf8) {
  auto digits = Pattern::compile(R"(\d+)");
  ASSERT_TRUE(digits);
  const std::string subject = "12 \xff 345";
  auto first = digits->search(subject);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->group(0)->in(subject), "12");
  // Byte 2 is just after "12", so the search has to pass the invalid byte to reach the next
  // digits.
  auto later = digits->search(subject, 2);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->group(0)->in(subject), "345");
  // The pattern has no capture group, so index 1 is out of range and gives none.
  EXPECT_FALSE(later->group(1));
  EXPECT_FALSE(digits->search(subject, subject.size() + 1));
  EXPECT_TRUE(digits->is_found_in("a1"));
  EXPECT_FALSE(digits->is_found_in("abc"));
}

TEST(Pattern, CompileFailureNamesTheReasonAndOffset) {
  auto broken = Pattern::compile("(ab");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "missing closing parenthesis at byte 3");
}

}  // namespace
}  // namespace karvo_text
