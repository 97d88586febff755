/*
 * Sets up what the end-to-end tests share and runs `karvo` against it. A database loaded from the
 * sample data and a folder of plugin links are made once per process, on the first
 * SampleServices::get(), while each SampleProject copies the sample into its own temp folder.
 * SampleProject::karvo joins the two: it takes the shared environment, puts the caller's variables
 * behind it and runs the program in the copy. A failed set-up leaves its text in one static
 * string, so error() has a meaning after get() has run.
 */
#include "tests/e2e/sample.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "tests/support/paths.h"
#include "tests/support/services.h"

namespace karvo::test {

namespace fs = std::filesystem;

namespace {

std::string connection_environment(const std::string& database) {
  return fmt::format("PGHOST={} PGPORT={} PGUSER={} PGPASSWORD={} PGDATABASE={}", service_var("PGHOST"),
                     service_var("PGPORT"), service_var("PGUSER"), service_var("PGPASSWORD"), database);
}

std::string& setup_error() {
  static std::string text;
  return text;
}

// The data are generated around current_date; tests pin that day so the
// expected files hold.
std::string pinned_data_sql() {
  std::string sql = read_text(source_dir() / "examples/sample/data.sql");
  const std::string from = "current_date";
  const std::string to = fmt::format("date '{}'", kSampleRunDate);
  // The search resumes behind the inserted text. With the pinned day, `current_date - 3` becomes
  // `date '2026-06-15' - 3`, and the next search starts 17 characters on.
  for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size())) {
    sql.replace(at, from.size(), to);
  }
  return sql;
}

}  // namespace

const std::string& SampleServices::error() { return setup_error(); }

CommandOutput SampleServices::psql(const std::string& sql) const {
  auto scratch = karvo::TempDir::create();
  if (!scratch) return {-1, "no temp folder"};
  const fs::path file = scratch->path() / "statements.sql";
  write_text(file, sql);
  // Without ON_ERROR_STOP, psql would go on after a failed statement and still exit with 0, hiding
  // a broken load. -qAt leaves bare rows with `|` between columns, the form expect_delivered
  // rebuilds.
  return run_command(fmt::format("env {} psql -v ON_ERROR_STOP=1 -qAt -f '{}' 2>&1", connection_environment(database_),
                                 file.string()));
}

const SampleServices* SampleServices::get() {
  // The static keeps a null result too, so a failed set-up isn't tried again by later tests.
  static const std::unique_ptr<SampleServices> made = []() -> std::unique_ptr<SampleServices> {
    // Leaves setup_error() empty, which KARVO_REQUIRE_SAMPLE reads as a skip, not a failure.
    if (!services()) return nullptr;
    auto made = std::make_unique<SampleServices>();
    made->database_ = fmt::format("karvo_e2e_{}", ::getpid());
    // Connects to the configured database because the new one doesn't exist yet. Two -c options
    // keep the statements apart: PostgreSQL refuses to create or drop a database inside a
    // transaction, and one -c with both would run as one.
    const CommandOutput created =
        run_command(fmt::format("env {} psql -qAt -c 'drop database if exists {}' -c 'create database {}' 2>&1",
                                connection_environment(service_var("PGDATABASE")), made->database_, made->database_));
    if (created.status != 0) {
      setup_error() = "create database: " + created.out;
      return nullptr;
    }
    const CommandOutput loaded = made->psql(pinned_data_sql());
    // From here on a return of nullptr destroys the local `made`, whose destructor drops the
    // half-loaded database.
    if (loaded.status != 0) {
      setup_error() = "data.sql: " + loaded.out;
      return nullptr;
    }
    // Loose programs in a folder of their own: the way an unpackaged build is used.
    static karvo::TempDir plugins = *karvo::TempDir::create();
    made->plugins_ = plugins.path();
    for (const char* program : {KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN, KARVO_FIXED_WIDTH_PLUGIN,
                                KARVO_PARQUET_PLUGIN, KARVO_XLSX_PLUGIN, KARVO_OBJECT_STORE_PLUGIN}) {
      fs::create_symlink(program, made->plugins_ / fs::path(program).filename());
    }
    return made;
  }();
  return made.get();
}

SampleServices::~SampleServices() {
  if (database_.empty()) return;
  run_command(fmt::format("env {} psql -qAt -c 'drop database if exists {}' >/dev/null 2>&1",
                          connection_environment(service_var("PGDATABASE")), database_));
}

std::string SampleServices::environment() const {
  return fmt::format("HOME=/nonexistent KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json KARVO_PLUGINS_DIR={} "
                     "KARVO_PROFILES_DIR= KARVO_RUN_DATE={} {}",
                     plugins_.string(), kSampleRunDate, connection_environment(database_));
}

SampleProject::SampleProject() : dir_(*karvo::TempDir::create()) {
  fs::copy(source_dir() / "examples/sample", root(), fs::copy_options::recursive);
}

void SampleProject::write(const std::string& relative, const std::string& text) const {
  write_text(root() / relative, text);
}

std::string SampleProject::read(const std::string& relative) const { return read_text(root() / relative); }

bool SampleProject::exists(const std::string& relative) const { return fs::exists(root() / relative); }

std::vector<std::string> SampleProject::files(const std::string& under) const {
  std::vector<std::string> found;
  const fs::path start = root() / under;
  // A missing folder counts as empty, so tests can assert that nothing was written. Paths stay
  // relative to the root: files("out") yields `out/...`.
  if (!fs::exists(start)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(start)) {
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), root()).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

Outcome SampleProject::karvo(const std::string& arguments, const std::string& environment) const {
  const SampleServices* services = SampleServices::get();
  const std::string base = services == nullptr ? std::string() : services->environment();
  // The caller's variables come last so that they override the shared ones, as the template test
  // does with KARVO_PLUGINS_DIR.
  return run_karvo(arguments, root(), base + " " + environment);
}

void link_sample_plugins(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(SampleServices::get()->plugins())) {
    // Links to the program itself, not to the first link. Needs KARVO_REQUIRE_SAMPLE beforehand,
    // as get() is dereferenced.
    fs::create_symlink(fs::read_symlink(entry.path()), folder / entry.path().filename());
  }
}

std::string expected(const std::string& relative) { return read_text(source_dir() / "tests/e2e/expected" / relative); }

}  // namespace karvo::test
