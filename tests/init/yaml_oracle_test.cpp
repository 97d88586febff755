// Values add_profile writes must read back as the same text through our YAML
// loader and through Debian's python3-yaml (a YAML 1.1 reader, as many of the
// tools people open profiles.yml with are).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "karvo-cli/init/add_profile.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/profiles/profiles.h"
#include "tests/support/paths.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;

// Plain text mixed with values that a writer must quote or escape. Unquoted, YAML 1.1 reads `yes`
// and `OFF` as booleans, 0x1F as 31, 1:30 as the base-60 number 90 and 2024-01-31 as a date.
// Others start with or contain YAML's own punctuation, have spaces at an end, or hold line breaks
// and control characters. Order is free: a value's index becomes its field name.
const std::vector<std::string> kValues = {
    "localhost",
    "127.0.0.1",
    "::1",
    "5432",
    "05432",
    "0x1F",
    "0o17",
    "0b101",
    "1_000",
    "1:30",
    "190:20:30",
    "1.5",
    "1e5",
    "1.5e+3",
    ".5",
    ".inf",
    "-.inf",
    ".NaN",
    "+1",
    "-1",
    "2024-01-31",
    "2024-1-31 10:00:00",
    "true",
    "False",
    "yes",
    "No",
    "on",
    "OFF",
    "y",
    "n",
    "Y",
    "null",
    "Null",
    "~",
    "",
    "=",
    "<<",
    "-",
    "?",
    "- x",
    "? x",
    "a: b",
    "a:b",
    "a #b",
    "#x",
    "x#",
    "'quoted'",
    "\"dq\"",
    "it's",
    "[1, 2]",
    "{a: 1}",
    "&anchor",
    "*alias",
    "!tag",
    "|",
    ">",
    "%x",
    "@x",
    "`x`",
    " lead",
    "trail ",
    "tab\there",
    "bell\x07",
    "nl\nline",
    "cr\rx",
    "back\\slash",
    "Müller",
    "日本",
    "x\xc2\x85y",
    "x\xe2\x80\xa8y",
    "\xef\xbb\xbf" "bom",
    "{{ env_var('WAREHOUSE_PASSWORD') }}",
    "p@ss:w0rd #1!",
    "C:\\Users\\me",
    "/path/to file.pem",
};

// Each value is stored under a key made from its index, so f0 is "localhost" and f3 is "5432", and
// both readers are checked by the same keys.
TEST(AddProfile, EveryValueReadsBackUnchangedThroughBothReaders) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  Connection fields;
  for (std::size_t i = 0; i < kValues.size(); ++i)
    fields.push_back({fmt::format("f{}", i), kValues[i]});
  // Names and the target go through the same writer.
  ASSERT_TRUE(add_profile(dir->path() / "profiles.yml", karvo_core::profiles::Role::Source, "yes",
                          "1.0", "null", fields));

  karvo_core::diag::Diagnostics diagnostics;
  const auto ours = karvo_core::profiles::Profiles::load(dir->path(), "test", diagnostics);
  // The key must still be the text "yes"; read as a boolean it would not be found. Stopping here
  // keeps the at() calls below from throwing.
  ASSERT_EQ(ours.sources.count("yes"), 1u);
  const auto& profile = ours.sources.at("yes");
  EXPECT_EQ(profile.target, "1.0");
  const auto& target = profile.targets.at("1.0");
  EXPECT_EQ(target.type, "null");
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    SCOPED_TRACE(kValues[i]);
    const auto& value = target.options[fmt::format("f{}", i)];
    // The type matters as much as the text: a port that came back as the number 5432 has already
    // lost its quoting. Stopping on a mismatch also keeps get() from throwing.
    ASSERT_TRUE(value.is_string()) << value.dump();
    EXPECT_EQ(value.get<std::string>(), kValues[i]);
  }

  // Doubled braces come out of fmt::format as single ones. The script follows the profile's own
  // target name, so a name that changed type in one place fails the lookup. JSON output keeps
  // strings apart from numbers and booleans, and a date makes json.dump raise, which shows as a
  // non-zero status. ASCII escapes keep the output independent of the locale.
  const std::string script = fmt::format(
      "import json, sys, yaml\n"
      "doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
      "profile = doc['sources']['yes']\n"
      "target = profile['targets'][profile['target']]\n"
      "json.dump({{'target': profile['target'], 'fields': target}}, sys.stdout, "
      "ensure_ascii=True)\n");
  const fs::path script_file = dir->path() / "read.py";
  { std::ofstream(script_file) << script; }
  // The temporary stream above is closed at the end of its statement, so Python finds the whole
  // script on disk.
  const auto python = karvo::test::run_command(fmt::format(
      "/usr/bin/python3 '{}' '{}'", script_file.string(), (dir->path() / "profiles.yml").string()));
  ASSERT_EQ(python.status, 0) << python.out;
  const auto read = nlohmann::json::parse(python.out);
  EXPECT_EQ(read["target"], "1.0");
  EXPECT_EQ(read["fields"]["type"], "null");
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    SCOPED_TRACE(kValues[i]);
    // `fields` is the target mapping as it stands in the file, so `type` sits beside the numbered
    // keys.
    const auto& value = read["fields"][fmt::format("f{}", i)];
    ASSERT_TRUE(value.is_string()) << value.dump();
    EXPECT_EQ(value.get<std::string>(), kValues[i]);
  }
}

}  // namespace
}  // namespace karvo::init
