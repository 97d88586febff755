/*
 * Runs `detect` and `python_of` on small install trees built in a temporary folder. `program`
 * places a file and, if wanted, a receipt beside it; `name_of` turns the result into text, so that
 * each table row can state its expected answer as a string. The tests follow the order of the
 * rules: the receipt alone, path rules against a receipt, folders named by variables, and then the
 * Python cases. Some rows use paths that don't exist, since the path rules look only at the text.
 */
#include "karvo-cli/system/detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "karvo-base/temp_dir.h"

namespace karvo::system {
namespace {

namespace fs = std::filesystem;

// The visitor needs an overload for each alternative, so adding one to `InstallMethod` stops this
// from compiling until it has a name here. For pip the interpreter is part of the text, so one
// comparison checks both.
std::string name_of(const InstallMethod& method) {
  struct Namer {
    std::string operator()(const ReleaseArchive&) const { return "release archive"; }
    std::string operator()(const Pip& pip) const { return "pip " + pip.python.string(); }
    std::string operator()(const Uv&) const { return "uv"; }
    std::string operator()(const Pipx&) const { return "pipx"; }
    std::string operator()(const Homebrew&) const { return "Homebrew"; }
    std::string operator()(const Scoop&) const { return "Scoop"; }
    std::string operator()(const Other&) const { return "other"; }
  };
  return std::visit(Namer{}, method);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the content is on file before
  // `detect` reads it.
  std::ofstream(path, std::ios::binary) << text;
}

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(dir_);
    // `detect` expects a canonical program path, and it makes the named folders canonical too. If
    // the temporary folder were reached through a link, an unresolved root would never match them.
    root_ = fs::canonical(dir_->path());
  }

  // A program at `relative` under the tree, with a receipt beside it unless `receipt` is empty.
  fs::path program(const std::string& relative, const std::string& receipt) const {
    const fs::path exe = root_ / relative;
    write(exe, "program");
    if (!receipt.empty()) write(exe.parent_path() / "karvo-receipt.json", receipt);
    return exe;
  }

  // GoogleTest builds a new fixture for each test, so every test starts with its own empty tree.
  Result<TempDir> dir_ = TempDir::create();
  fs::path root_;
};

// Gets a program past the receipt check and on to the choice between uv, pipx and pip.
constexpr const char* kPypi = R"({"schema": 1, "source": "pypi"})";

TEST_F(InstallTree, ReadsTheReceiptBesideTheProgram) {
  const struct {
    const char* name;
    std::string receipt;
    std::string expected;
  } cases[] = {
      {"release archive", R"({"schema": 1, "source": "release_archive"})", "release archive"},
      {"newer schema, other keys ignored", R"({"schema": 7, "source": "release_archive", "by": "installer"})",
       "release archive"},
      {"array in field order", R"([1, "release_archive"])", "release archive"},
      {"schema 0", R"({"schema": 0, "source": "release_archive"})", "other"},
      {"schema absent", R"({"source": "release_archive"})", "other"},
      {"schema null", R"({"schema": null, "source": "release_archive"})", "other"},
      {"source absent", R"({"schema": 1})", "other"},
      {"source without meaning", R"({"schema": 1, "source": "homebrew"})", "other"},
      {"source in another case", R"({"schema": 1, "source": "Release_Archive"})", "other"},
      {"key given twice", R"({"schema": 1, "source": "pypi", "source": "release_archive"})", "other"},
      {"schema as text", R"({"schema": "1", "source": "release_archive"})", "other"},
      {"negative schema", R"({"schema": -1, "source": "release_archive"})", "other"},
      {"schema beyond 32 bits", R"({"schema": 4294967296, "source": "release_archive"})", "other"},
      {"array too long", R"([1, "release_archive", 3])", "other"},
      {"not JSON", "schema: 1\nsource: release_archive\n", "other"},
      {"a JSON string", R"("release_archive")", "other"},
      {"empty file", "", "other"},
      {"pypi in a plain folder", kPypi, "pip python3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own (case0/bin, case1/bin and so on), so a receipt written for
    // one can't be found by the next.
    const fs::path exe = program("case" + std::to_string(n++) + "/bin/karvo", c.receipt);
    EXPECT_EQ(name_of(detect(exe, {})), c.expected);
  }
  EXPECT_EQ(name_of(detect(program("none/karvo", ""), {})), "other");
  const fs::path folder_receipt = program("folder/karvo", "");
  // A folder that bears the receipt's name can't be read as a file, so it must count as no
  // receipt.
  fs::create_directories(folder_receipt.parent_path() / "karvo-receipt.json");
  EXPECT_EQ(name_of(detect(folder_receipt, {})), "other");
}

TEST_F(InstallTree, PathRulesComeBeforeTheReceipt) {
  // The receipt is valid in all four calls below, so "release archive" shows that no path rule
  // matched, and any other answer that a path rule won.
  const std::string release = R"({"schema": 1, "source": "release_archive"})";
  EXPECT_EQ(name_of(detect(program("usr/local/Cellar/karvo/0.0.1/bin/karvo", release), {})), "Homebrew");
  EXPECT_EQ(name_of(detect(program("opt/cellar/karvo/karvo", release), {})), "release archive");
  EXPECT_EQ(name_of(detect(program("home/me/SCOOP/Apps/karvo/current/karvo", release), {})), "Scoop");
  // Both names occur in this path, but "shims" stands between them, and the rule wants them next
  // to each other.
  EXPECT_EQ(name_of(detect(program("home/me/scoop/shims/apps/karvo", release), {})), "release archive");

  // Paths as text, as Homebrew and Scoop lay them out; nothing needs to exist.
  const struct {
    const char* path;
    std::string expected;
  } texts[] = {
      {"/usr/local/Cellar/karvo/0.0.1/bin/karvo", "Homebrew"},
      {"/home/linuxbrew/.linuxbrew/Cellar/karvo/0.0.2/bin/karvo", "Homebrew"},
      {"/opt/cellar/karvo", "other"},
      {"/opt/Cellars/karvo", "other"},
      {"C:/Users/me/Scoop/apps/karvo/current/karvo", "Scoop"},
      {"C:/ProgramData/scoop/APPS/karvo/0.0.2/karvo.exe", "Scoop"},
      {"C:/Users/me/scoop/app/karvo/karvo", "other"},
      {"C:/Users/me/apps/scoop/karvo", "other"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.path);
    // No receipt lies beside these paths, so a row that matches no path rule ends as "other".
    EXPECT_EQ(name_of(detect(c.path, {})), c.expected);
  }
}

TEST_F(InstallTree, ScoopFoldersFromTheEnvironment) {
  // The path holds no "scoop" followed by "apps", so only the folders passed in can make it Scoop.
  // The receipt supplies the answer when they don't match.
  const fs::path exe = program("tools/karvo/current/karvo", R"({"schema": 1, "source": "release_archive"})");
  const std::string tools = (root_ / "tools").string();
  const std::string missing = (root_ / "missing").string();
  const struct {
    const char* name;
    steps::PackageFolders folders;
    std::string expected;
  } cases[] = {
      {"SCOOP", {.scoop = tools}, "Scoop"},
      {"SCOOP_GLOBAL", {.scoop_global = tools}, "Scoop"},
      {"SCOOP with a trailing slash", {.scoop = tools + "/"}, "Scoop"},
      {"SCOOP through a link", {.scoop = (root_ / "link").string()}, "Scoop"},
      {"SCOOP names the program's sibling", {.scoop = (root_ / "too").string()}, "release archive"},
      {"SCOOP names a prefix of a component", {.scoop = (root_ / "tool").string()}, "release archive"},
      {"SCOOP doesn't exist", {.scoop = missing, .scoop_global = missing}, "release archive"},
      {"SCOOP empty", {.scoop = ""}, "release archive"},
  };
  // These two must exist: a missing folder can't be made canonical and never matches, so the
  // sibling and prefix rows would pass without any components being compared.
  fs::create_directories(root_ / "too");
  fs::create_directories(root_ / "tool");
  // The link resolves to "tools", which does hold the program.
  fs::create_directory_symlink(root_ / "tools", root_ / "link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(detect(exe, c.folders)), c.expected);
  }
}

TEST_F(InstallTree, PythonPackageInstalls) {
  const fs::path uv = program(".local/share/uv/tools/karvo-cli/lib/python3.12/site-packages/karvo/karvo", kPypi);
  const fs::path pipx = program(".local/pipx/venvs/karvo-cli/lib/python3.11/site-packages/karvo/karvo", kPypi);
  // Has neither "uv" followed by "tools" nor "pipx" followed by "venvs" in its path, so its result
  // depends on the folders each row passes.
  const fs::path custom = program("custom/karvo-cli/lib/python3.12/site-packages/karvo/karvo", kPypi);
  const fs::path venv = program("venv/lib/python3.12/site-packages/karvo/bin/karvo", kPypi);
  // An empty file is enough, as the interpreter is only checked for being a regular file and is
  // never run.
  write(root_ / "venv/bin/python", "");
  // Needed by the row whose uv folder is missing: the program then falls through to pip and has to
  // find this interpreter.
  write(root_ / "custom/karvo-cli/bin/python", "");
  const std::string custom_folder = (root_ / "custom").string();
  const std::string missing = (root_ / "missing").string();
  const struct {
    const char* name;
    fs::path exe;
    steps::PackageFolders folders;
    std::string expected;
  } cases[] = {
      {"uv tools folder", uv, {}, "uv"},
      {"pipx venvs folder", pipx, {}, "pipx"},
      {"UV_TOOL_DIR", custom, {.uv_tool_dir = custom_folder}, "uv"},
      {"PIPX_HOME", custom, {.pipx_home = custom_folder}, "pipx"},
      {"uv wins over pipx", custom, {.uv_tool_dir = custom_folder, .pipx_home = custom_folder}, "uv"},
      {"UV_TOOL_DIR doesn't exist", custom, {.uv_tool_dir = missing}, "pip " + (root_ / "custom/karvo-cli/bin/python").string()},
      {"plain virtual environment", venv, {}, "pip " + (root_ / "venv/bin/python").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(detect(c.exe, c.folders)), c.expected);
  }
}

TEST_F(InstallTree, PythonOfFindsTheEnvironmentsInterpreter) {
  write(root_ / "venv/bin/python", "");
  write(root_ / "usr/bin/python", "");
  write(root_ / "flat/bin/python", "");
  // A folder where the interpreter should be, for the row that expects the fallback.
  fs::create_directories(root_ / "folder/bin/python");
  // In the nested row the inner site-packages decides: its parent "x" is no version folder, so the
  // environment is the outer site-packages, which has no bin/python. In the "pytho" row the name
  // doesn't start with "python", so it stands where lib would, and the environment is usr.
  const struct {
    const char* name;
    fs::path exe;
    fs::path expected;
  } cases[] = {
      {"virtual environment", root_ / "venv/lib/python3.12/site-packages/karvo/karvo", root_ / "venv/bin/python"},
      {"Debian's dist-packages", root_ / "usr/lib/python3/dist-packages/karvo/bin/karvo", root_ / "usr/bin/python"},
      {"folder case ignored", root_ / "venv/Lib/python3.12/Site-Packages/karvo", root_ / "venv/bin/python"},
      {"no version folder", root_ / "flat/lib/site-packages/karvo", root_ / "flat/bin/python"},
      {"a short python folder stays", root_ / "usr/pytho/site-packages/karvo", root_ / "usr/bin/python"},
      {"the nearest site-packages counts", root_ / "venv/lib/python3.12/site-packages/x/site-packages/karvo", "python3"},
      {"no interpreter there", root_ / "other/lib/python3.12/site-packages/karvo", "python3"},
      {"interpreter is a folder", root_ / "folder/lib/python3.12/site-packages/karvo", "python3"},
      {"no site-packages", root_ / "venv/bin/karvo", "python3"},
      {"site-packages at the root", "/site-packages/karvo", "python3"},
      {"version folder at the root", "/python3.12/site-packages/karvo", "python3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(python_of(c.exe), c.expected);
  }
}

}  // namespace
}  // namespace karvo::system
