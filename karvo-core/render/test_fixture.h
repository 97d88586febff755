// Test helpers for the template environment: a project folder in a TempDir,
// a fake QueryRunner that records its calls and fake Connections.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "karvo-core/render/renderer.h"

namespace karvo_core::render::testing {

// Answers with whatever the test put in the public fields and writes down each call. The call is
// recorded before a set error is returned, so failed calls are listed too.
class FakeRunner : public QueryRunner {
 public:
  // `max_rows` is recorded but not applied: all of `rows` comes back even when it is longer than
  // the limit.
  karvo::Result<QueryRows> run_query(const std::string& sql, std::uint64_t max_rows) override {
    queries.push_back(sql);
    limits.push_back(max_rows);
    if (query_error) return karvo::fail(*query_error);
    return rows;
  }
  karvo::Result<std::vector<Column>> columns(const std::string& sql) override {
    probes.push_back(sql);
    if (columns_error) return karvo::fail(*columns_error);
    return column_list;
  }
  // Has three outcomes: an error, success without a relation when `can_load` is false (the source
  // has no way to load a table), or a relation named `pg_temp.` plus the lookup's name.
  karvo::Result<std::optional<LoadedRelation>> load(const std::string& name,
                                                    const lookups::Table& table) override {
    // Recorded as name and row count, so a lookup `big` with 2 rows gives "big:2".
    loads.push_back(name + ":" + std::to_string(table.rows.size()));
    if (load_error) return karvo::fail(*load_error);
    if (!can_load) return std::optional<LoadedRelation>{};
    return std::optional<LoadedRelation>{LoadedRelation{"pg_temp." + name, load_warning}};
  }

  QueryRows rows;
  std::vector<Column> column_list;
  std::optional<std::string> query_error;
  std::optional<std::string> columns_error;
  std::optional<std::string> load_error;
  bool can_load = true;
  std::optional<std::string> load_warning;
  std::vector<std::string> queries;
  std::vector<std::uint64_t> limits;
  std::vector<std::string> probes;
  std::vector<std::string> loads;
};

class FakeConnections : public Connections {
 public:
  karvo::Result<Connection> source() override {
    ++source_calls;
    return source_result;
  }
  karvo::Result<Connection> profile(const std::string& name,
                                    const std::optional<std::string>& role) override {
    // Recorded as "files/destination", or "files/-" when no role is given. The role has no
    // influence on which profile is returned.
    asked.push_back(name + "/" + role.value_or("-"));
    auto it = profiles.find(name);
    if (it == profiles.end()) return karvo::fail("no profile `" + name + "`");
    return it->second;
  }

  // Fails until a test sets a connection, so a test that needs `target` to work must assign this
  // first.
  karvo::Result<Connection> source_result =
      karvo::fail("no source profile resolves for this Binding");
  std::map<std::string, karvo::Result<Connection>> profiles;
  int source_calls = 0;
  std::vector<std::string> asked;
};

// A project on disk together with the settings that describe it. Tests change `settings` and
// `environment` freely and then call `render()` or `make()`.
class Project {
 public:
  Project() : dir_(std::move(*karvo::TempDir::create("karvo-render-"))) {
    settings.root = dir_.path();
    settings.project = "shop";
    settings.run.report = "sales";
    settings.run.target = "dev";
    settings.run.profile = "warehouse";
    settings.run.source_type = "postgres";
    // Looks in `environment` at call time, so variables can be set after construction. The lambda
    // holds `this`: the Project has to stay where it is and outlive a Renderer made from it.
    settings.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto it = environment.find(name);
      if (it == environment.end()) return std::nullopt;
      return it->second;
    };
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  void write(const std::string& path, const std::string& text) const {
    auto full = dir_.path() / path;
    std::filesystem::create_directories(full.parent_path());
    // Binary mode writes newlines as given on all platforms, which the line numbers and exact
    // texts in the tests rely on. The stream is a temporary, so the file is closed when the
    // statement ends.
    std::ofstream(full, std::ios::binary) << text;
  }
  void macro(const std::string& path, const std::string& text) {
    write(path, text);
    // Stores the path relative to the root, in call order; the errors the tests expect show that
    // same path.
    settings.macros.push_back(path);
  }
  void query(const std::string& name, const std::string& text) {
    write("reports/" + name + ".sql", text);
    settings.queries[name] = "reports/" + name + ".sql";
  }

  // For tests that need state to last over several renders, such as warnings or the resolved
  // `target`. A test that expects creation to fail calls `Renderer::create` itself.
  Renderer make() const {
    auto renderer = Renderer::create(settings);
    EXPECT_TRUE(renderer) << renderer.error().text();
    return std::move(*renderer);
  }
  /// The output, or "error: " and the error's text.
  std::string render(const std::string& source, const std::string& name = "reports/q.sql") const {
    auto renderer = Renderer::create(settings);
    // The different prefix keeps a failed creation from passing for a render error in a
    // comparison.
    if (!renderer) return "new failed: " + renderer.error().text();
    auto out = renderer->render(name, source);
    if (!out) return "error: " + out.error().text();
    return *out;
  }

  RenderSettings settings;
  std::map<std::string, std::string> environment;

 private:
  karvo::TempDir dir_;
};

}  // namespace karvo_core::render::testing
