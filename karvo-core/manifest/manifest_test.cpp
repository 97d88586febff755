/*
 * Tests the manifest from checksum bytes up to the stored file. Most tests start from sample(),
 * which writes a small project into a fresh temporary folder and returns the matching Project,
 * then change the record or the files before building. Expected checksums in the document tests
 * come from checksum() itself, whose byte format has a test of its own. The write tests also cover
 * secrets, failures and leftover temporary files.
 */
#include "karvo-core/manifest/manifest.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo_core::manifest {
namespace {

namespace fs = std::filesystem;
using project::Project;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Replaces any earlier content, which the tests use to edit files. The stream is a temporary, so
  // it is flushed and closed at the end of this statement, before anything reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) {
  // Binary mode keeps the bytes exactly as stored, which the digest comparisons rely on.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

project::QueryEntry entry(const std::string& name) {
  project::QueryEntry query;
  query.query = name;
  query.file = "reports/" + name + ".sql";
  return query;
}

// One report without Sets, scheduled nightly, one declared plugin.
Project sample(const fs::path& root) {
  Project project;
  project.name = "shop";
  project.root = root;
  project.target_path = root / "target";
  project.default_profile = "warehouse";
  // The list exercises each outcome of the project checksum's filter: YAML, a macro, SQL and YAML
  // owned by the report, SQL no report uses, and a text file that isn't covered. reports/spare.sql
  // is never written to disk, so it is hashed as unreadable.
  project.project_files = {"karvo_project.yml", "macros/m.sql", "reports/sales.sql", "reports/sales.yml",
                           "reports/spare.sql", "notes.txt"};
  project::Report report;
  report.name = "sales";
  report.managed = true;
  report.file = "reports/sales.yml";
  report.folder = {"finance"};
  report.tags = {"daily"};
  report.queries = {entry("sales")};
  report.queries[0].columns["amount"].format = "0.00";
  project::Binding binding;
  // The same query file is reached through the report and through its Binding, so report_files()
  // has to drop the repeat.
  binding.queries = report.queries;
  // Keys are out of order at two depths; the rendered manifest must show them sorted at both.
  binding.vars = Json{{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", 1}}}};
  binding.profile = "warehouse";
  binding.schedules = {"nightly"};
  binding.output.options = Json{{"delimiter", ";"}};
  binding.output.destinations.push_back({"local", "out/sales.csv", Json::object()});
  report.bindings = {binding};
  report.base_binding = binding;
  project.reports = {report};
  project::ScheduleEntry nightly;
  nightly.name = "nightly";
  nightly.schedule = Json{{"cron", "0 6 * * *"}};
  project.schedules = {nightly};
  project.plugins.push_back({"csv", "^0.1", {project::PluginSource::Default{}}, {}});
  project.plugins.push_back({"xlsx", "*", {project::PluginSource::Github{"acme/xlsx"}}, {}});
  put(root / "karvo_project.yml", "name: shop\n");
  put(root / "reports/sales.sql", "select 1");
  put(root / "reports/sales.yml", "queries: [sales]\n");
  put(root / "macros/m.sql", "{% macro m() %}1{% endmacro %}");
  return project;
}

TEST(Checksum, FeedsPathMarkerLengthAndBytes) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  put(dir->path() / "reports/a.sql", "select 1");
  // "select 1" has eight bytes, hence a length of 08 and seven zero bytes. The explicit 8 is
  // needed because the literal contains zero bytes, at which a plain conversion would stop.
  const std::string present = std::string("reports/a.sql") + '\0' + '\x01' + std::string("\x08\0\0\0\0\0\0\0", 8) +
                              "select 1";
  const std::string missing = std::string("reports/b.sql") + '\0' + '\0';
  EXPECT_EQ(checksum(dir->path(), {"reports/a.sql"}), karvo_crypto::sha256_hex(present));
  EXPECT_EQ(checksum(dir->path(), {"reports/b.sql"}), karvo_crypto::sha256_hex(missing));
  // Ascending byte order whatever order the caller gives; repeats count once.
  EXPECT_EQ(checksum(dir->path(), {"reports/b.sql", "reports/a.sql", "reports/b.sql"}),
            karvo_crypto::sha256_hex(present + missing));
  EXPECT_EQ(checksum(dir->path(), {}), karvo_crypto::sha256_hex(""));
  // A folder can't be read as a file.
  EXPECT_EQ(checksum(dir->path(), {"reports"}), karvo_crypto::sha256_hex(std::string("reports") + '\0' + '\0'));
}

TEST(Sorted, OrdersKeysByBytesAtEveryDepthAndKeepsArrays) {
  // "Z" is 0x5A and sorts before "a" at 0x61, "a" sorts before the longer "ab", and "é" starts
  // with 0xC3, so it comes last only if bytes compare as unsigned.
  Json value = Json::parse(R"({"b":1,"é":2,"a":[{"y":1,"x":2}],"ab":3,"Z":4})");
  EXPECT_EQ(sorted(value).dump(), R"({"Z":4,"a":[{"x":2,"y":1}],"ab":3,"b":1,"é":2})");
}

TEST(ManifestDocument, RendersEveryFieldSorted) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  const Json built = build(project, {});
  // Pins which files each checksum covers, not how they are hashed. The report's own two files are
  // missing from the project's list below, and so is notes.txt.
  const std::string report_sum =
      checksum(project.root, {"reports/sales.sql", "reports/sales.yml"});
  const std::string project_sum =
      checksum(project.root, {"karvo_project.yml", "macros/m.sql", "reports/spare.sql"});
  // Compared as whole text, so indentation, key order and the final newline all count. An unset
  // "set" shows as null, while an unset timezone or tab_name doesn't appear at all. A new field in
  // any builder needs a line here.
  const std::string expected = R"({
  "plugins": [
    {
      "package": "csv",
      "source": {
        "type": "registry"
      },
      "version": "^0.1"
    },
    {
      "package": "xlsx",
      "source": {
        "location": "acme/xlsx",
        "type": "github"
      },
      "version": "*"
    }
  ],
  "project": {
    "checksum": ")" + project_sum + R"(",
    "default_profile": "warehouse",
    "name": "shop"
  },
  "reports": {
    "sales": {
      "bindings": [
        {
          "destinations": [
            {
              "path": "out/sales.csv",
              "profile": "local"
            }
          ],
          "output": {
            "format": "csv",
            "options": {
              "delimiter": ";"
            }
          },
          "profile": "warehouse",
          "queries": [
            {
              "columns": {
                "amount": {
                  "format": "0.00"
                }
              },
              "file": "reports/sales.sql",
              "query": "sales",
              "tab": true
            }
          ],
          "schedules": [
            "nightly"
          ],
          "set": null,
          "vars": {
            "alpha": {
              "a": 1,
              "b": 2
            },
            "zeta": 1
          }
        }
      ],
      "checksum": ")" + report_sum + R"(",
      "file": "reports/sales.yml",
      "folder": [
        "finance"
      ],
      "managed": true,
      "name": "sales",
      "queries": [
        {
          "columns": {
            "amount": {
              "format": "0.00"
            }
          },
          "file": "reports/sales.sql",
          "query": "sales",
          "tab": true
        }
      ],
      "tags": [
        "daily"
      ],
      "valid": true
    }
  },
  "schedules": {
    "nightly": {
      "bindings": [
        {
          "report": "sales",
          "set": null
        }
      ],
      "name": "nightly",
      "schedule": {
        "cron": "0 6 * * *"
      },
      "vars": {}
    }
  },
  "schema": 1,
  "version": "0.0.1-alpha-12"
}
)";
  EXPECT_EQ(render(built), expected);
}

TEST(ManifestDocument, ReportErrorsMakeTheReportInvalid) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  diag::Diagnostics diagnostics;
  // A warning on a report file must not reach the report's errors.
  diagnostics.warning("odd", fs::path("reports/sales.yml"), 2, "just a warning");
  diagnostics.error("bad-sql", fs::path("reports/sales.sql"), 3, "broken");
  diagnostics.error("bad-yaml", fs::path("reports/sales.yml"), 1, "wrong");
  // No report lists this macro file, so its error belongs to none of them. The next one names no
  // file and can't be assigned either.
  diagnostics.error("elsewhere", fs::path("macros/m.sql"), 1, "not a report file");
  diagnostics.error("nowhere", std::nullopt, std::nullopt, "no file");
  ReportErrors errors = report_errors(project, diagnostics);
  // One entry per report, not per error: both errors end up under "sales".
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors["sales"], (std::vector<std::string>{"error[bad-sql]: reports/sales.sql:3: broken",
                                                       "error[bad-yaml]: reports/sales.yml:1: wrong"}));
  // Copied into a value because the document it is taken from is a temporary that ends with this
  // statement.
  const Json report = build(project, errors)["reports"]["sales"];
  EXPECT_EQ(report["valid"], false);
  EXPECT_EQ(report["errors"].size(), 2u);
}

TEST(ManifestDocument, ChecksumsFollowTheFilesTheyCover) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  // Builds a new document on each call from the same Project, so a sum can change only through the
  // files on disk.
  auto sums = [&] {
    Json doc = build(project, {});
    return std::pair{doc["project"]["checksum"], doc["reports"]["sales"]["checksum"]};
  };
  auto before = sums();
  EXPECT_EQ(sums(), before);
  put(dir->path() / "reports/sales.sql", "select 2");
  auto after_report = sums();
  // Editing a report's SQL moves that report's checksum and leaves the project's alone; the macro
  // edit below does the reverse.
  EXPECT_EQ(after_report.first, before.first);
  EXPECT_NE(after_report.second, before.second);
  put(dir->path() / "macros/m.sql", "changed");
  auto after_macro = sums();
  EXPECT_NE(after_macro.first, after_report.first);
  EXPECT_EQ(after_macro.second, after_report.second);
  // The file is listed in project_files, yet the filter drops it, so creating it changes neither
  // sum.
  put(dir->path() / "notes.txt", "not covered");
  EXPECT_EQ(sums(), after_macro);
  // Deleting a file counts as a change: its entry goes from the 1 marker with length and bytes to
  // a single 0.
  fs::remove(dir->path() / "reports/sales.sql");
  EXPECT_NE(sums().second, after_macro.second);
}

TEST(ReportFiles, ResolvesTemplatesAtTheRootFirstThenUnderTemplates) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  project.reports[0].bindings[0].output.template_ = project::Template{"book.xlsx", {}};
  // Runs report_files() again on each call, so every check sees the files created just before it.
  auto files = [&] { return report_files(project, project.reports[0]); };
  // The template exists nowhere yet, so its path is listed as written.
  EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "reports/sales.sql", "reports/sales.yml"}));
  put(dir->path() / "templates/book.xlsx", "x");
  // Found only under templates/, so the path gains that prefix and moves to the end of the sorted
  // list.
  EXPECT_EQ(files(), (std::vector<std::string>{"reports/sales.sql", "reports/sales.yml", "templates/book.xlsx"}));
  put(dir->path() / "book.xlsx", "x");
  // Both copies exist now, and the one at the root wins.
  EXPECT_EQ(files(), (std::vector<std::string>{"book.xlsx", "reports/sales.sql", "reports/sales.yml"}));
}

TEST(ManifestSubset, DescribesOnlyWhatIsAskedAndUnknownSchedulesAsNull) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  // One selection with the sample report and no Bindings, plus a schedule the project doesn't
  // declare.
  Json doc = subset(project, {{&project.reports[0], {}}}, {"weekly", "nightly"}, {});
  // The key stays with an empty array even though the report itself has a Binding.
  EXPECT_EQ(doc["reports"]["sales"]["bindings"], Json::array());
  EXPECT_TRUE(doc["schedules"]["weekly"].is_null());
  EXPECT_EQ(doc["schedules"]["nightly"]["name"], "nightly");
}

TEST(ManifestWrite, StoresTheRenderedTextAndReturnsItsDigest) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  auto first = write(project, {});
  ASSERT_TRUE(first) << first.error();
  const std::string text = slurp(project.target_path / "manifest.json");
  EXPECT_EQ(*first, karvo_crypto::sha256_hex(text));
  EXPECT_EQ(text, render(build(project, {})));
  // This file comes from target::ensure(), which write() calls before it stores anything.
  EXPECT_TRUE(fs::exists(project.target_path / ".karvo_target"));
  // The second write has to replace an existing manifest. Its digest is the same because the
  // document holds nothing that varies between runs, such as a time or process id.
  auto second = write(project, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  for (const auto& item : fs::directory_iterator(project.target_path)) {
    // The temporary name ends in ".tmp"; after a successful rename no such file may be left.
    EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
  }
  // Qualified because the argument is a std::filesystem::path: a plain remove() would also find
  // std::filesystem::remove and be ambiguous.
  EXPECT_TRUE(manifest::remove(project.target_path));
  EXPECT_FALSE(fs::exists(project.target_path / "manifest.json"));
  // Removing a manifest that is already gone is reported as a failure, which the caller is
  // expected to ignore.
  EXPECT_FALSE(manifest::remove(project.target_path));
}

TEST(ManifestWrite, MasksSecretsEvenWhereJsonEscapesThem) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  // The second secret holds a quote and a backslash, which JSON writes as pa\"ss\\word. Masking
  // the finished text would look for the raw value and miss it, so this case fails if render()
  // masks after serialising.
  const std::string_view environment[] = {"KARVO_SECRET_A=hunter22", "KARVO_SECRET_B=pa\"ss\\word"};
  secrets::ScopedSecrets scoped(environment);
  Project project = sample(dir->path());
  project.reports[0].bindings[0].output.options["password"] = "hunter22";
  project.reports[0].bindings[0].output.options["other"] = "pa\"ss\\word";
  auto written = write(project, {});
  ASSERT_TRUE(written) << written.error();
  const std::string text = slurp(project.target_path / "manifest.json");
  EXPECT_NE(text.find(R"("password": "*****")"), std::string::npos);
  EXPECT_NE(text.find(R"("other": "*****")"), std::string::npos);
  EXPECT_EQ(text.find("hunter22"), std::string::npos);
  // Searches for the escaped form, since the raw value wouldn't appear in the JSON text even if it
  // had leaked.
  EXPECT_EQ(text.find(R"(pa\"ss)"), std::string::npos);
  // The digest covers the masked text that was stored, not the document before masking.
  EXPECT_EQ(*written, karvo_crypto::sha256_hex(text));
}

TEST(ManifestWrite, ReportsFailuresWithThePathAndLeavesNoTemporaryFile) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  Project project = sample(dir->path());
  put(dir->path() / "blocked", "a file, not a folder");
  // A regular file stands where the target folder should be, so write() fails in target::ensure(),
  // before it creates a temporary file.
  project.target_path = dir->path() / "blocked";
  auto refused = write(project, {});
  ASSERT_FALSE(refused);
  // rfind() with position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(refused.error().rfind("can't create " + project.target_path.string() + ": ", 0), 0u)
      << refused.error();

  project.target_path = dir->path() / "target";
  // A folder takes the manifest's place. The temporary file can still be written, but renaming a
  // file over a folder fails, which tests the last step of write().
  fs::create_directories(project.target_path / "manifest.json");
  auto unmovable = write(project, {});
  ASSERT_FALSE(unmovable);
  // The message names the manifest's path, not the temporary one.
  EXPECT_EQ(unmovable.error(), "can't write " + (project.target_path / "manifest.json").string() + ": Is a directory");
  for (const auto& item : fs::directory_iterator(project.target_path)) {
    // After the failed rename, write() must have deleted its temporary file.
    EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
  }
}

}  // namespace
}  // namespace karvo_core::manifest
