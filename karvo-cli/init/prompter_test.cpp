/*
 * Tests the prompts with a scripted PromptIo: each ScriptIo is given the lines to be read, and its
 * shown text collects what the Prompter wrote. The Choices test checks filtering and order,
 * PickTest shares one three-entry list between the tests of resolve_pick and Prompter::pick, and
 * the rest cover defaults, the end of input and read errors. Prompts are mostly compared as whole
 * strings, so a change of wording or spacing in the prompter shows up here.
 */
#include "karvo-cli/init/prompter.h"

#include <gtest/gtest.h>

#include <deque>

#include "karvo-cli/init/script_io.h"

namespace karvo::init {
namespace {

namespace manager = karvo_core::manager;
using karvo_protocol::Kind;
using karvo_protocol::PluginId;

// Sets just the fields these tests need. The package name plays no part in sorting, which lets a
// test tell apart two packages that provide the same plugin name.
manager::IndexPackage package(std::string name, std::string description,
                              std::vector<PluginId> provides) {
  manager::IndexPackage out;
  out.name = std::move(name);
  out.description = std::move(description);
  out.provides = std::move(provides);
  return out;
}

// Follows the plugin pointers, so the packages behind the choices must still exist when this is
// called.
std::vector<std::string> names(const std::vector<Choice>& picked) {
  std::vector<std::string> out;
  for (const Choice& choice : picked) out.push_back(choice.plugin->name);
  return out;
}

// An empty list of lines means the input ends at once, while a list with one empty string is a
// blank answer. The last case shows that trimming also removes the carriage return of a line ended
// in the Windows way.
TEST(Prompter, AskShowsANonEmptyDefaultAndGivesItForBlankAnswersAndEndOfInput) {
  const struct {
    const char* name;
    std::optional<std::string> fallback;
    std::vector<std::string> lines;
    std::string shown;
    std::string answer;
  } cases[] = {
      {"empty line", "warehouse", {""}, "Name [warehouse]: ", "warehouse"},
      {"spaces", "warehouse", {"   \t "}, "Name [warehouse]: ", "warehouse"},
      {"end of input", "warehouse", {}, "Name [warehouse]: ", "warehouse"},
      {"typed", "warehouse", {"  sales db  "}, "Name [warehouse]: ", "sales db"},
      {"empty default", "", {""}, "Name: ", ""},
      {"empty default at end of input", "", {}, "Name: ", ""},
      {"no default", std::nullopt, {""}, "Name: ", ""},
      {"carriage return", std::nullopt, {"x\r"}, "Name: ", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptIo io(c.lines);
    Prompter prompter(io);
    auto answer = prompter.ask("Name", c.fallback);
    // Stops the test before a failed result would be dereferenced below.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(io.shown, c.shown);
  }
}

// The message is spelled out instead of using kInputEnded, so changing the constant's text fails
// here.
TEST(Prompter, ReadFailsAtEndOfInputWithoutADefaultAndPassesReadErrorsOn) {
  ScriptIo ended({});
  Prompter prompter(ended);
  auto answer = prompter.read(std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "input ended before setup finished");
  EXPECT_TRUE(prompter.input_ended());

  ScriptIo broken({});
  broken.failure = "Input/output error";
  Prompter failing(broken);
  // The default "dev" is given on purpose: it would cover the end of input, but it must not hide a
  // failed read.
  auto failed = failing.read("dev");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error");
}

// "pg-b" stands before "pg-a" in the index, so sorting by package name, or a sort that reorders
// equal names, would swap the two postgres entries. The package "files" provides csv both as a
// format and as a source, which checks that the filter looks at each plugin's kind and not at the
// package.
TEST(Choices, ListsOneKindSortedByNameKeepingIndexOrderForEqualNames) {
  const std::vector<manager::IndexPackage> packages = {
      package("xlsx-pack", "Workbooks", {{Kind::Format, "xlsx"}}),
      package("pg-b", "Second postgres", {{Kind::Source, "postgres"}}),
      package("files", "Text files",
              {{Kind::Format, "csv"}, {Kind::Source, "csv"}, {Kind::Format, "parquet"}}),
      package("pg-a", "First postgres", {{Kind::Source, "postgres"}}),
      package("pgx", "Longer name", {{Kind::Source, "postgresql"}}),
  };
  const auto sources = choices(packages, Kind::Source);
  // "postgres" comes before "postgresql" because a name that is a prefix of another sorts first.
  EXPECT_EQ(names(sources),
            (std::vector<std::string>{"csv", "postgres", "postgres", "postgresql"}));
  EXPECT_EQ(sources[1].package->name, "pg-b");
  EXPECT_EQ(sources[2].package->name, "pg-a");
  EXPECT_EQ(names(choices(packages, Kind::Format)),
            (std::vector<std::string>{"csv", "parquet", "xlsx"}));
  // A kind that no package provides gives an empty list, not an error.
  EXPECT_TRUE(choices(packages, Kind::Destination).empty());
}

class PickTest : public ::testing::Test {
 protected:
  // Must be declared before list_: members are initialized in declaration order, and list_ takes
  // pointers into this vector.
  std::vector<manager::IndexPackage> packages_ = {
      package("formats", "Text formats", {{Kind::Format, "csv"}, {Kind::Format, "parquet"}}),
      package("books", "Workbooks", {{Kind::Format, "xlsx"}}),
  };
  // Sorted by name, this numbers csv 1, parquet 2 and xlsx 3, which the answers below rely on.
  std::vector<Choice> list_ = choices(packages_, Kind::Format);
};

// An absent picked value means the answer must be refused. Order and repeats are kept: "3, 1"
// gives xlsx before csv, and "2,2" gives parquet twice when several are allowed. One bad piece
// refuses the whole answer, as "1,x" shows, whereas an empty piece between commas is passed over.
// Names are matched by exact case, so "Parquet" fails.
TEST_F(PickTest, ResolvesNumbersAndExactNamesInAnswerOrder) {
  const struct {
    const char* answer;
    bool several;
    std::optional<std::vector<std::string>> picked;
  } cases[] = {
      {"1,3", true, std::vector<std::string>{"csv", "xlsx"}},
      {"3, 1", true, std::vector<std::string>{"xlsx", "csv"}},
      {"1,,3", true, std::vector<std::string>{"csv", "xlsx"}},
      {"parquet", false, std::vector<std::string>{"parquet"}},
      {"Parquet", false, std::nullopt},
      {"0", false, std::nullopt},
      {"4", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"+", false, std::nullopt},
      {"-", false, std::nullopt},
      {"++2", false, std::nullopt},
      {"+2", false, std::vector<std::string>{"parquet"}},
      {"18446744073709551617", false, std::nullopt},
      {"1,2", false, std::nullopt},
      {"2,2", false, std::nullopt},
      {"2,2", true, std::vector<std::string>{"parquet", "parquet"}},
      {",", true, std::nullopt},
      {"1,x", true, std::nullopt},
      {" 2 ", false, std::vector<std::string>{"parquet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto picked = resolve_pick(c.answer, list_, c.several);
    // Comparing presence first means that once picked holds a value, c.picked holds one too and
    // can be dereferenced.
    ASSERT_EQ(picked.has_value(), c.picked.has_value());
    if (picked) {
      EXPECT_EQ(names(*picked), *c.picked);
    }
  }
}

// The first two answers are refused, one for its case and one for being beyond the third entry.
// Each refusal adds the hint and the question again but not the list.
TEST_F(PickTest, ListsOnceAndAsksAgainUntilAnAnswerFits) {
  ScriptIo io({"Parquet", "9", "xlsx"});
  Prompter prompter(io);
  auto picked = prompter.pick("Format (number or name)", list_, false);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(names(*picked), std::vector<std::string>{"xlsx"});
  // Names are padded to 18 columns and followed by one space, so the descriptions line up.
  EXPECT_EQ(io.shown,
            "  1) csv                Text formats\n"
            "  2) parquet            Text formats\n"
            "  3) xlsx               Workbooks\n"
            "Format (number or name): Please choose from the list.\n"
            "Format (number or name): Please choose from the list.\n"
            "Format (number or name): ");
}

// "nope" is refused first, so the failure comes from the second read, which finds no more input.
// That shows the retry loop ends when the script runs out.
TEST_F(PickTest, EndOfInputFailsASinglePickAndEndsASeveralPickWithNothing) {
  ScriptIo single({"nope"});
  Prompter one(single);
  auto failed = one.pick("Source", list_, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "input ended before setup finished");

  // One script ends at once and the other gives a blank line; a several pick must treat both as a
  // successful empty choice.
  for (const auto& lines : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    ScriptIo several(lines);
    Prompter many(several);
    auto none = many.pick("Destinations", list_, true);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  }
}

// The name has 20 characters, two more than the column. The width in the format is a minimum, so
// nothing is cut and just the single space separates it from the description.
TEST(Prompter, WritesALongPluginNameWhole) {
  const std::vector<manager::IndexPackage> packages = {
      package("long", "Described", {{Kind::Source, "a_twenty_char_name_x"}})};
  ScriptIo io({"1"});
  Prompter prompter(io);
  ASSERT_TRUE(prompter.pick("Source", choices(packages, Kind::Source), false));
  EXPECT_TRUE(io.shown.starts_with("  1) a_twenty_char_name_x Described\n")) << io.shown;
}

}  // namespace
}  // namespace karvo::init
