/*
 * Checks where profiles are looked for and how a profiles.yml is read, using files written into a
 * test tree. The first test feeds locate() one table row per rule. The other two write a
 * profiles.yml, call Profiles::load() with a fresh diagnostics list, then compare the messages
 * with what was kept. Message texts and line numbers are compared literally, so moving a line of
 * the YAML samples changes the expected results.
 */
#include "karvo-core/profiles/profiles.h"

#include <gtest/gtest.h>

#include "karvo-core/project/test_tree.h"

namespace karvo_core::profiles {
namespace {
namespace fs = std::filesystem;
using project::testing::TestTree;
using project::testing::texts;

TEST(ProfilesLocate, TakesTheFirstRuleThatApplies) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  const fs::path with_file = tree->root() / "with";
  const fs::path without_file = tree->root() / "without";
  tree->write("with/profiles.yml", "");
  fs::create_directories(without_file);
  const fs::path home = tree->root() / "home";
  const struct {
    const char* name;
    std::optional<fs::path> cli;
    std::optional<std::string> env;
    std::optional<fs::path> project;
    std::optional<fs::path> home;
    fs::path dir;
    const char* label;
  } cases[] = {
      {"option beats variable", fs::path("opt"), std::string("envdir"), with_file, home, "opt", "--profiles-dir"},
      {"variable", std::nullopt, std::string("envdir"), with_file, home, "envdir", "KARVO_PROFILES_DIR"},
      {"empty variable is unset", std::nullopt, std::string(), with_file, home, with_file, "the project directory"},
      {"project without file", std::nullopt, std::nullopt, without_file, home, home / ".karvo", "~/.karvo"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ".karvo", "~/.karvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Location found = locate(c.cli, c.project, Environment{c.env, c.home});
    EXPECT_EQ(found.dir, c.dir);
    EXPECT_EQ(found.label, c.label);
  }
  EXPECT_EQ(profiles_dir(std::nullopt, Environment{std::nullopt, home}), home / ".karvo");
}

TEST(ProfilesLoad, ReportsEveryBadProfileAndKeepsTheGoodOnes) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("profiles.yml", R"(sources:
  good:
    target: dev
    targets:
      dev: {type: postgres, host: localhost, port: 5432}
      prod: {type: postgres, host: db}
  scalar: 3
  old:
    target: dev
    outputs: {dev: {type: postgres}}
  notype:
    target: dev
    targets:
      dev: {type: postgres}
      prod: {host: x}
  wrongtarget:
    target: staging
    targets:
      prod: {type: postgres}
      dev: {type: postgres}
destinations: ~
extra: {}
)");
  diag::Diagnostics list;
  const Profiles loaded = Profiles::load(tree->root(), "the project directory", list);
  const std::string file = (tree->root() / "profiles.yml").string();
  // Messages come in file order, but the targets listed for `wrongtarget` are sorted, because they
  // are keys of a std::map: the file has `prod` first, the message `dev`.
  const std::vector<std::string> expected = {
      "error[invalid-profile]: " + file + ":7: source profile `scalar` must be a map with `target` and `targets`",
      "error[invalid-profile]: " + file +
          ":8: source profile `old` needs a `target` and a map of named `targets` (`outputs:` is now `targets:`)",
      "error[invalid-profile]: " + file + ":15: target `prod` of source profile `notype` has no `type`",
      "error[invalid-profile]: " + file +
          ":17: source profile `wrongtarget` has target `staging`, which isn't one of its targets (`dev`, `prod`)",
      "error[invalid-profiles]: " + file +
          ":22: unknown profiles.yml section `extra`; profiles go under `sources:` or `destinations:`",
  };
  EXPECT_EQ(texts(list), expected);
  EXPECT_EQ(loaded.path, file);
  // One bad target costs the whole profile: `notype` has a valid default `dev`, yet its `prod`
  // without a type keeps it out of `sources`.
  ASSERT_EQ(loaded.sources.size(), 1u);
  EXPECT_TRUE(loaded.destinations.empty());
  auto dev = loaded.target(Role::Source, "good", std::nullopt);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->first, "dev");
  EXPECT_EQ(dev->second->type, "postgres");
  EXPECT_EQ(dev->second->options.dump(), R"({"host":"localhost","port":5432})");
  EXPECT_EQ(loaded.target(Role::Source, "good", "prod")->second->options.dump(), R"({"host":"db"})");
  EXPECT_FALSE(loaded.target(Role::Source, "good", "qa"));
  EXPECT_FALSE(loaded.target(Role::Source, "notype", std::nullopt));
  // The lookup doesn't fall back to the built-in destination; a caller that wants it has to ask
  // builtin_local() itself.
  EXPECT_FALSE(loaded.target(Role::Destination, "local", std::nullopt));
  EXPECT_EQ(builtin_local().type, "local");
}

TEST(ProfilesLoad, HandlesMissingEmptyAndMisshapenFiles) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  const struct {
    const char* name;
    std::optional<std::string> text;
    bool has_file;
    std::vector<std::string> messages;
  } cases[] = {
      {"no file", std::nullopt, false, {}},
      {"empty file", std::string(""), true, {}},
      {"a list", std::string("- a\n"), true,
       {"profiles.yml must be a map with `sources:` and/or `destinations:`"}},
      {"section is a list", std::string("sources: [a]\n"), true, {"`sources` must be a map of profile names"}},
      {"syntax error", std::string("sources: [\n"), true, {}},
  };
  // The cases share one tree, so the file of the previous case is removed first; removing an
  // absent file is no error. An unset text leaves the file missing, while an empty text writes an
  // empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tree->root() / "profiles.yml");
    if (c.text) tree->write("profiles.yml", *c.text);
    diag::Diagnostics list;
    const Profiles loaded = Profiles::load(tree->root(), "x", list);
    EXPECT_EQ(static_cast<bool>(loaded.file), c.has_file);
    EXPECT_TRUE(loaded.sources.empty());
    std::vector<std::string> messages;
    for (const auto& item : list) {
      // Syntax errors are left out of the comparison, so that case checks just that `file` is set
      // and no further message follows.
      if (item.code != "yaml-syntax") messages.push_back(item.message);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace karvo_core::profiles
