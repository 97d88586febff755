// BindingRun carries one Binding from selection to its outcome: it fixes the
// Binding's folders, zone, run date and variables, then run() walks the steps
// (render, execute or check, name and format, drift, deliver, snapshot) in a
// fixed order and writes run_results.json. Created, run once and dropped by
// the driver; run() never fails. The state fields are filled by the steps in
// turn and are public so that each step, and its tests, can reach them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/profiles/profiles.h"
#include "karvo-core/project/records/project.h"
#include "karvo-core/run/run.h"
#include "karvo-core/run/session.h"
#include "karvo-core/run/statement.h"
#include "karvo-protocol/msg/column_options.h"

namespace karvo_core::render {
class Renderer;
struct RenderSettings;
}  // namespace karvo_core::render

namespace karvo_core::run {

class ProfileConnections;

/// One spooled result set.
struct Produced {
  /// The query entry whose last statement produced it.
  std::string query;
  /// `<run folder>/.spool/<n>.arrow`, an Arrow IPC file.
  std::filesystem::path spool;
  /// The tab or sheet name; empty until the result sets are named.
  std::string name;
  std::optional<std::string> anchor;
  karvo_arrow::Schema schema;
  std::uint64_t rows = 0;
  karvo_protocol::msg::ColumnOptionsMap columns;
  std::optional<bool> header;
};

/// One output file and the first location it was delivered to.
struct OutputFile {
  std::filesystem::path path;
  std::optional<std::string> location;
};

/// One destination after rendering.
struct RenderedDest {
  /// Unrendered.
  std::string profile;
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  std::optional<std::string> path;
};

/// The target a destination delivers to: its name and its profile target.
struct DestTarget {
  std::string name;
  profiles::ProfileTarget target;
};

class BindingRun {
 public:
  /// Prepares the Binding; calls Ui::binding_vars. Everything passed in is
  /// borrowed and must outlive the BindingRun.
  BindingRun(const project::Project& project, const project::Report& report,
             const project::Binding& binding, const RunOptions& options, Ui& ui);
  ~BindingRun();
  BindingRun(const BindingRun&) = delete;
  BindingRun& operator=(const BindingRun&) = delete;

  /// Runs the Binding once; every failure ends in the outcome.
  BindingOutcome run();

  /// Calls file_names(), which applies the output options to the destination paths.
  BindingPlan plan(const std::string& profile, const std::string& source_type);
  /// The note for a destination whose profile lacks the chosen target; empty
  /// when the project has no destination profile of that name.
  static std::string skip_note(const project::Project& project, const RunOptions& options,
                               const std::string& profile);

  // Rendering and executing statements.
  /// Renders one query file, writes `<compiled>/<query>.sql` and splits it. A
  /// deferred error goes to `pending` when that is still empty.
  karvo::Result<std::vector<Statement>> render_query(render::Renderer& renderer,
                                                     const project::QueryEntry& query,
                                                     std::optional<std::string>& pending);
  karvo::Result<void> check_sessions(SharedSession& session, std::uint64_t count,
                                     const std::string& source_type);
  karvo::Result<void> live_check(SharedSession& session, const std::vector<Statement>& statements,
                                 const std::string& source_type);
  /// Runs one statement and spools its result set; a kept one joins result_sets.
  karvo::Result<void> execute_statement(SharedSession& session, std::uint64_t index,
                                        const Statement& statement);

  // Naming result sets and formatting.
  karvo::Result<void> name_result_sets();
  /// The output file name; rewrites the destination paths as a side effect.
  std::string file_names();
  karvo::Result<void> format(const std::string& file_name);

  // Schema drift and snapshots.
  static nlohmann::ordered_json snapshot(const std::vector<Produced>& result_sets);
  std::vector<std::string> schema_drift() const;
  karvo::Result<void> write_snapshot() const;

  // Delivery.
  karvo::Result<std::vector<RenderedDest>> render_destinations();
  std::optional<DestTarget> dest_output(const std::string& profile) const;
  karvo::Result<void> deliver();

  // Connection views.
  std::shared_ptr<ProfileConnections> connections(const std::optional<std::string>& source_profile) const;
  /// The template settings of this Binding; `with_runner` false leaves out
  /// the query runner (the template workbook's values need no source).
  render::RenderSettings render_settings(bool with_runner) const;

  const project::Project& project;
  const project::Report& report;
  const project::Binding& binding;
  const RunOptions& options;
  Ui& ui;

  /// The Binding's variables with the schedule's merged over them.
  nlohmann::ordered_json base_vars = nlohmann::ordered_json::object();
  /// base_vars with every --var merged over them as a string.
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::optional<nlohmann::ordered_json> schedule_vars;
  std::filesystem::path compiled_dir;
  std::filesystem::path run_dir;
  std::filesystem::path schema_dir;
  /// The source profile's chosen target and its plugin type; empty until resolved.
  std::string target;
  std::string source_type;
  std::vector<Produced> result_sets;
  std::vector<OutputFile> files;
  std::vector<RenderedDest> destinations;
  std::vector<nlohmann::ordered_json> deliveries;
  std::vector<std::string> drift;
  /// Why the output was not delivered.
  std::optional<std::string> note;
  dates::Calendar calendar;
  dates::PlainDate run_date;
  std::chrono::steady_clock::time_point started;
  std::chrono::system_clock::time_point started_at;

  /// The Binding's template environment, once built.
  std::unique_ptr<render::Renderer> renderer;
  /// The Binding's source session, once the source profile resolved.
  std::shared_ptr<SharedSession> session;

 private:
  karvo::Result<void> steps();
  karvo::Result<const profiles::ProfileTarget*> resolve_source();
  karvo::Result<void> start_templates();
  karvo::Result<void> render_all_first();
  karvo::Result<void> query_by_query();
  karvo::Result<void> execute_all(const std::vector<Statement>& statements, std::uint64_t first_index);
  karvo::Result<void> after_statements();
  karvo::Result<void> create_spool() const;
  BindingOutcome finish(std::optional<std::string> error, bool emptied);
  nlohmann::ordered_json run_results(Status status, const std::optional<std::string>& error) const;
  std::string summary_line() const;

  /// Why the Binding's folders can't be used (a name that isn't one plain
  /// path component); checked before anything is removed.
  std::optional<std::string> folder_error_;
};

/// `path` relative to `base` when it lies under it (component by component),
/// else `path`; `/` separators.
std::string rel(const std::filesystem::path& base, const std::filesystem::path& path);
/// ("sales", ".csv"); no dot, or only a leading one, gives an empty extension.
std::pair<std::string, std::string> split_ext(const std::string& name);
/// 1234567 gives "1,234,567".
std::string thousands(std::uint64_t n);

}  // namespace karvo_core::run
