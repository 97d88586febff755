/*
 * Checks the diagnostics list through its public interface: which findings count as repeats, the
 * display order, and the text and JSON forms. Most order checks compare rendered text, so a wrong
 * order and a wrong rendering both show up as a differing string.
 */
#include "karvo-core/diag/diag.h"

#include <gtest/gtest.h>

namespace karvo_core::diag {
namespace {

std::vector<std::string> texts(const Diagnostics& list) {
  std::vector<std::string> out;
  for (const Diagnostic* item : list.sorted()) out.push_back(to_text(*item));
  return out;
}

TEST(Diagnostics, DropsExactRepeatsComparingPathsByComponent) {
  Diagnostics list;
  list.error("unknown-key", "reports/x.yml", 3, "unknown key `a`");
  // This and the next finding repeat the first under another spelling of its path. The three after
  // them each differ from it in one field: message, severity, then plugin id. That leaves four,
  // three of them errors.
  list.error("unknown-key", "reports//x.yml", 3, "unknown key `a`");
  list.error("unknown-key", "reports/./x.yml", 3, "unknown key `a`");
  list.error("unknown-key", "reports/x.yml", 3, "unknown key `b`");
  list.warning("unknown-key", "reports/x.yml", 3, "unknown key `a`");
  list.push({Severity::Error, "unknown-key", "unknown key `a`", "reports/x.yml", 3, karvo_protocol::PluginId{karvo_protocol::Kind::Source, "pg"}});
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.error_count(), 3u);
  EXPECT_EQ(list.warning_count(), 1u);
  EXPECT_TRUE(list.has_errors());
}

TEST(Diagnostics, SortsByFileComponentsThenLineThenSeverity) {
  Diagnostics list;
  // Pushed first but displayed last, which lets the final check tell push order from display
  // order.
  list.warning("w", "reports-old/b.yml", 1, "m1");
  list.warning("w", "reports/a.yml", 2, "m2");
  list.error("e", "reports/a.yml", 2, "m3");
  list.warning("w", "reports/a.yml", std::nullopt, "m4");
  list.warning("w", "a.b.yml", std::nullopt, "m5");
  // Sorts before `a.b.yml` because component "a" is a prefix of "a.b.yml"; as whole strings '.'
  // (0x2E) would come before '/' (0x2F).
  list.warning("w", "a/b.yml", std::nullopt, "m6");
  list.error("e", std::nullopt, 7, "m7");
  list.error("e", std::nullopt, std::nullopt, "m8");
  const std::vector<std::string> expected = {
      "error[e]: m8",
      "error[e]: m7",
      "warning[w]: a/b.yml: m6",
      "warning[w]: a.b.yml: m5",
      "warning[w]: reports/a.yml: m4",
      "error[e]: reports/a.yml:2: m3",
      "warning[w]: reports/a.yml:2: m2",
      "warning[w]: reports-old/b.yml:1: m1",
  };
  EXPECT_EQ(texts(list), expected);
  EXPECT_EQ(list.begin()->message, "m1") << "the list itself keeps push order";
}

TEST(Diagnostics, JsonFormHasFiveKeysInOrder) {
  Diagnostics list;
  // Pushed first but listed second, since the other finding has no file; hence index 1 in the last
  // check.
  list.warning("unrecognized-yaml", "reports/old.yml", 3, "ignored");
  list.error("profiles-missing", std::nullopt, 4, "no profiles");
  auto json = list.sorted_json();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->dump(),
            R"([{"severity":"error","code":"profiles-missing","message":"no profiles","file":null,"line":4},)"
            R"({"severity":"warning","code":"unrecognized-yaml","message":"ignored","file":"reports/old.yml","line":3}])");
  EXPECT_EQ(to_text(*list.sorted()[1]), "warning[unrecognized-yaml]: reports/old.yml:3: ignored");
}

TEST(Diagnostics, EmptyListAndNonUtf8File) {
  Diagnostics list;
  EXPECT_FALSE(list.has_errors());
  EXPECT_EQ(list.error_count() + list.warning_count(), 0u);
  EXPECT_TRUE(list.sorted().empty());
  EXPECT_EQ(list.sorted_json()->dump(), "[]");
  // The byte 0xFF never occurs in UTF-8. JSON refuses the path, while the text form replaces that
  // byte with U+FFFD, the bytes EF BF BD.
  list.error("io-error", std::filesystem::path("bad\xff.yml"), std::nullopt, "cannot read file");
  EXPECT_FALSE(list.sorted_json());
  EXPECT_EQ(to_text(*list.begin()), "error[io-error]: bad\xEF\xBF\xBD.yml: cannot read file");
}

}  // namespace
}  // namespace karvo_core::diag
