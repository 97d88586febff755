/*
 * Pins down the accepted spellings of kinds, ids and executable names, and the exact texts
 * produced from them. Refused inputs are listed in tables, with each entry traced so that a
 * failure names the text that caused it.
 */
#include "karvo-protocol/plugin_id.h"

#include <gtest/gtest.h>

#include "karvo-protocol/msg/debug_text.h"

namespace karvo_protocol {
namespace {

TEST(PluginId, ParsesSingularAndPluralKinds) {
  auto singular = PluginId::parse("destination/s3");
  auto plural = PluginId::parse("destinations/s3");
  ASSERT_TRUE(singular);
  ASSERT_TRUE(plural);
  // Equality compares the parsed kind, so the plural spelling leaves no trace in the id.
  EXPECT_EQ(*singular, *plural);
  EXPECT_EQ(plural->text(), "destination/s3");
  EXPECT_EQ(msg::debug_text(*plural), "PluginId { kind: Destination, name: \"s3\" }");
}

TEST(PluginId, RefusesMalformedTextsWithOneMessage) {
  // The entries fail at different checks: a capital in the kind, an empty name, bad characters in
  // the name, no slash, and an empty kind. All must still give the same message.
  for (const char* text : {"Source/pg", "source/", "source/PG", "source/a/b", "source/a-b",
                           "sourcepg", "/pg", ""}) {
    SCOPED_TRACE(text);
    auto id = PluginId::parse(text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(),
              std::string("`") + text + "` isn't `<kind>/<name>` (e.g. `destination/s3`)");
  }
}

TEST(Kind, ParsesExactTextsOnly) {
  EXPECT_EQ(parse_kind("sources"), Kind::Source);
  EXPECT_EQ(parse_kind("format"), Kind::Format);
  EXPECT_FALSE(parse_kind("Source"));
  EXPECT_FALSE(parse_kind("destination "));
  EXPECT_FALSE(valid_name(""));
  EXPECT_TRUE(valid_name("0_a"));
}

TEST(ExecutableName, BuildsAndParsesFileNames) {
  EXPECT_EQ(executable_name(Kind::Source, "postgres"), "karvo-source-postgres");
  EXPECT_EQ(package_executable_name("csv"), "karvo-plugin-csv");
  auto parsed = parse_executable_name("karvo-formats-csv");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, Kind::Format);
  EXPECT_EQ(parsed->second, "csv");
  // In turn: an empty name, a dash inside the name, a word that is no kind, no dash after the
  // kind, and a wrong prefix.
  for (const char* refused : {"karvo-format-", "karvo-format-my-csv", "karvo-plugin-csv",
                              "karvo-format", "kervo-format-csv"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parse_executable_name(refused));
  }
  EXPECT_EQ(parse_package_executable_name("karvo-plugin-csv_2"), "csv_2");
  EXPECT_FALSE(parse_package_executable_name("karvo-plugin-"));
  EXPECT_FALSE(parse_package_executable_name("karvo-plugin-CSV"));
}
}  // namespace
}  // namespace karvo_protocol
