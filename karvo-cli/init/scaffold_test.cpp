/*
 * Tests naming, the files written and the messages of the `new` command against real folders
 * inside a TempDir. The files are read back and compared in full, so a change to a starter text
 * must be made here too. Lines supplies a Printer that stores its lines in memory, which lets the
 * NewProject test check exact output. That test runs its cases in order and builds on the project
 * its first call creates.
 */
#include "karvo-cli/init/scaffold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "karvo-base/temp_dir.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so line ends are compared exactly as written. A file that can't be opened
// reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects what a Printer writes. The vector is shared because the callback is moved into the
// printer: it keeps its own pointer to the same vector, and the test can read the lines through
// this object.
struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  output::Printer printer() const {
    output::Console console;
    console.write_line = [sink = lines](std::string_view line) { sink->emplace_back(line); };
    // Both clocks stand still at their epoch, so the output can't depend on when the test runs.
    output::Clock clock{[] { return std::chrono::system_clock::time_point(); },
                        [] { return std::chrono::steady_clock::time_point(); }};
    return output::Printer::create({}, std::move(console), std::move(clock));
  }
};

// Covers paths with and without a usable last component. "x/." is named after x, while a root, an
// empty path and paths ending in ".." get the fixed name. Each unusable character becomes one "_",
// whether it is a space, a two-byte letter or an invalid byte.
TEST(ProjectName, KeepsLowerCaseLettersAndDigitsOfTheLastComponent) {
  // The non-ASCII name is split into several literals because a hex escape takes in all hex digits
  // that follow it: the "c" of "code" would otherwise join the escape before it.
  const struct {
    const char* dir;
    const char* name;
  } cases[] = {
      {"Sales Reports", "sales_reports"},
      {"./Q3-2024", "q3_2024"},
      {"My Reports!", "my_reports_"},
      {"\xc3\x9c"
       "n\xc3\xaf"
       "code",
       "_n_code"},
      {"a/b/reports/", "reports"},
      {"x/.", "x"},
      {"/", "my_reports"},
      {"..", "my_reports"},
      {"a/..", "my_reports"},
      {".", "my_reports"},
      {"", "my_reports"},
      {"bad\xff", "bad_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(project_name(c.dir), c.name);
  }
}

TEST(Scaffold, WritesTheSevenStarterFiles) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  // This folder doesn't exist yet, so scaffold has to create it along with the nested ones.
  const fs::path root = dir->path() / "my_reports";
  auto written = scaffold(root, Scaffold{"my_reports", "warehouse", {}, {"duckdb"}});
  ASSERT_TRUE(written) << written.error();
  const std::vector<fs::path> expected = {root / "karvo_project.yml",
                                          root / "dependencies.yml",
                                          root / "reports/examples/hello/hello.yml",
                                          root / "reports/examples/hello/hello.sql",
                                          root / "macros/.gitkeep",
                                          root / "templates/.gitkeep",
                                          root / ".gitignore"};
  // Vectors compare in order, so this checks the order of writing as well as the set of paths.
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(read(root / "karvo_project.yml"),
            "name: my_reports\n# Profile under `sources:` in ~/.karvo/profiles.yml for reports "
            "that don't name "
            "one.\ndefault_profile: warehouse\n");
  // csv appears although the project names duckdb alone, because it is added to every project.
  EXPECT_EQ(read(root / "dependencies.yml"),
            "# Plugin packages this project needs. `karvo deps` installs them.\nplugins:\n  - "
            "duckdb\n  - csv\n");
  EXPECT_EQ(
      read(root / "reports/examples/hello/hello.yml"),
      "# A managed report: its queries, and (optionally) output, Sets and schedule.\nqueries:\n"
      "  - {query: hello, tab_name: Hello}\n");
  EXPECT_EQ(read(root / "reports/examples/hello/hello.sql"),
            "-- Jinja works everywhere: run.*, var(), env_var() and your macros.\nselect '{{ "
            "run.report }}' as "
            "report, '{{ run.date }}' as run_date, 'Hello from KARVO' as message\n");
  EXPECT_EQ(read(root / "macros/.gitkeep"), "");
  EXPECT_EQ(read(root / "templates/.gitkeep"), "");
  EXPECT_EQ(read(root / ".gitignore"), "target/\nlogs/\nkarvo_deps/\n");
}

// slack is given twice and must be declared once, at its first place. csv is named in the middle,
// so it stays there and isn't added again at the end: seven names become six lines. The
// destinations cover the three plugins with their own example options, and s3 for the general file
// path.
TEST(Scaffold, DeclaresEachPackageOnceAndExamplesForEachDestination) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  const Scaffold project{
      "x",
      "warehouse",
      {{"slack", "slack_out"}, {"email", "email_out"}, {"s3", "s3_out"}, {"databricks", "db"}},
      {"postgres", "slack", "email", "slack", "csv", "s3", "databricks"}};
  ASSERT_TRUE(scaffold(dir->path() / "x", project));
  EXPECT_EQ(read(dir->path() / "x/dependencies.yml"),
            "# Plugin packages this project needs. `karvo deps` installs them.\nplugins:\n  - "
            "postgres\n  - slack\n"
            "  - email\n  - csv\n  - s3\n  - databricks\n");
  // The entries follow the order of the destinations, not that of the plugins, and show the
  // profile name: the databricks entry appears as "db".
  EXPECT_EQ(
      read(dir->path() / "x/reports/examples/hello/hello.yml"),
      "# A managed report: its queries, and (optionally) output, Sets and schedule.\nqueries:\n"
      "  - {query: hello, tab_name: Hello}\n"
      "\n# Delivered in addition to the copy in target/run/, to each destination in turn.\n"
      "# Adjust the path and options for your destinations.\noutput:\n  destination:\n"
      "    - profile: slack_out\n      channel: \"#reports\"\n"
      "      message: \"{{ run.report }} for {{ run.date.iso }}\"\n"
      "    - profile: email_out\n      to: reports@example.com\n"
      "      subject: \"{{ run.report }} {{ run.date.iso }}\"\n"
      "    - profile: s3_out\n      path: \"reports/{{ run.report }}-{{ run.date.yyyymmdd "
      "}}.csv\"\n"
      "    - profile: db\n"
      "      path: \"/Volumes/<catalog>/<schema>/<volume>/{{ run.report }}-{{ run.date.yyyymmdd "
      "}}.csv\"\n");
}

TEST(NewProject, PrintsWhatItDidOrWhyNot) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path fresh = dir->path() / "fresh";
  Lines ok;
  // The function returns true for failure, so false is the good outcome here.
  EXPECT_FALSE(new_project(fresh, "warehouse", "csv", ok.printer()));
  // Labels are right-aligned to ten columns and followed by two spaces, hence the different
  // indents.
  EXPECT_EQ(*ok.lines,
            (std::vector<std::string>{"   Created  " + fresh.string() + " (7 files)",
                                      "      Next  cd " + fresh.string() + " && karvo run"}));
  // With csv as the source, the package that is added by default isn't listed a second time.
  EXPECT_EQ(
      read(fresh / "dependencies.yml"),
      "# Plugin packages this project needs. `karvo deps` installs them.\nplugins:\n  - csv\n");

  // Holds just a dot file, to show that hidden entries count as content.
  const fs::path hidden = dir->path() / "hidden";
  fs::create_directory(hidden);
  std::ofstream(hidden / ".env") << "x";
  const fs::path file = dir->path() / "file";
  std::ofstream(file) << "x";
  // The first case reuses the folder made above, which now has files in it. For the regular file,
  // opening it as a folder fails and the system's message is shown alone. The path below that file
  // passes the first check as missing, then fails when its folder is created, so the message names
  // the first file to be written.
  const struct {
    fs::path dir;
    std::string error;
  } cases[] = {
      {fresh, "     Error  " + fresh.string() + " already exists and isn't empty"},
      {hidden, "     Error  " + hidden.string() + " already exists and isn't empty"},
      {file, "     Error  Not a directory"},
      {file / "sub", "     Error  can't create " + (file / "sub/karvo_project.yml").string() +
                         ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Lines failed;
    EXPECT_TRUE(new_project(c.dir, "warehouse", "duckdb", failed.printer()));
    EXPECT_EQ(*failed.lines, std::vector<std::string>{c.error});
  }
  // The refused run must leave the folder as it was: the same content, and still a single entry.
  // The {} stands for the end iterator.
  EXPECT_EQ(read(hidden / ".env"), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(hidden), {}), 1);
}

}  // namespace
}  // namespace karvo::init
