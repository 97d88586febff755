// BindingRun carries one Binding from selection to its outcome: it fixes the
// Binding's folders, zone, run date and variables, then run() walks the steps
// (render, execute or check, name and format, drift, deliver, snapshot) in a
// fixed order and writes run_results.json. Created, run once and dropped by
// the driver; run() never fails. Each step takes what it reads and returns
// what it makes; only the driver (binding_steps.cpp) keeps what the steps
// made, for the run results and the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

/// One query file rendered: its statements, and the first mistake that
/// fails the Binding only once the whole query is known (deferred).
struct RenderedQuery {
  std::vector<Statement> statements;
  std::optional<std::string> deferred;
};

/// The Binding's one output file while its statement still runs: the format
/// plugin has had `write` and takes each batch as it arrives, so the result
/// set never goes through a spool file.
struct StreamedFile {
  karvo_protocol::host::PluginProcess plugin;
  std::filesystem::path path;
  std::chrono::steady_clock::time_point started;
  /// Whether a batch has gone to the plugin.
  bool sent = false;
  /// The first failure on the format side; it is reported where formatting
  /// reports it, after the statement, and the rest is not sent.
  std::optional<std::string> error;
};

/// What formatting wrote, in order and with no location yet; a failure
/// keeps the files written before it.
struct Formatted {
  std::vector<OutputFile> files;
  std::optional<std::string> error;
};

enum class DeliveryStatus { Delivered, Skipped, Failed };

/// "delivered", "skipped", "failed".
std::string_view status_text(DeliveryStatus status);

/// What one destination came to, as run_results.json records it.
struct DeliveryRecord {
  std::string profile;
  /// The destination's plugin type; none when no target can be told.
  std::optional<std::string> type;
  DeliveryStatus status = DeliveryStatus::Failed;
  /// Delivered only: the locations joined with ", ".
  std::optional<std::string> location;
  /// Failed only.
  std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const DeliveryRecord& record);

/// What delivery did: the output files with the first location each
/// reached, one record per destination it reached, the note when the output
/// stayed in the run folder, and the failure of one or more destinations.
struct Delivered {
  std::vector<OutputFile> files;
  std::vector<DeliveryRecord> records;
  std::optional<std::string> note;
  std::optional<std::string> error;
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

  /// The plan a dry run reports, with the destinations as rendered.
  BindingPlan plan(const std::string& profile, const std::string& source_type,
                   const std::vector<RenderedDest>& destinations) const;
  /// The note for a destination whose profile lacks the chosen target; empty
  /// when the project has no destination profile of that name.
  static std::string skip_note(const project::Project& project, const RunOptions& options,
                               const std::string& profile);

  // Rendering and executing statements.
  /// Renders one query file, writes `<compiled>/<query>.sql` and splits it.
  karvo::Result<RenderedQuery> render_query(render::Renderer& renderer, const project::QueryEntry& query) const;
  karvo::Result<void> check_sessions(SharedSession& session, std::uint64_t count,
                                     const std::string& source_type) const;
  karvo::Result<void> live_check(SharedSession& session, const std::vector<Statement>& statements,
                                 const std::string& source_type) const;
  /// Runs one statement and spools its result set; gives the result set
  /// when the statement makes a tab.
  karvo::Result<std::optional<Produced>> execute_statement(SharedSession& session, std::uint64_t index,
                                                           const Statement& statement) const;
  /// Whether the output can be written while the statements run: the last
  /// query is the only one that makes a tab, and its format is a known one
  /// without a template, so one file holds that one result set.
  bool streams_output() const;
  /// The format plugin started and `write` sent for the result set of
  /// `statement`, the Binding's last; none when anything fails on the way
  /// (formatting then runs from the spool and reports that failure itself).
  std::optional<StreamedFile> begin_streamed(const Statement& statement, const std::string& file_name) const;
  /// As execute_statement, the batches going to `file` instead of a spool
  /// file. When the statement fails, `file` must be dropped with `abandon`.
  karvo::Result<std::optional<Produced>> execute_streamed(SharedSession& session, const Statement& statement,
                                                          StreamedFile& file) const;
  /// Ends the plugin of a file whose statement failed, leaving nothing under
  /// the file's name.
  static void abandon(std::optional<StreamedFile> file);

  // Naming result sets and formatting.
  /// The result sets with the names and output settings of their query entries.
  std::vector<Produced> name_result_sets(std::vector<Produced> result_sets) const;
  /// For an Excel workbook format, the first named result set that breaks
  /// Excel's sheet-name rules; other formats pass.
  karvo::Result<void> check_sheet_names(const std::vector<Produced>& result_sets) const;
  /// The destinations with --output-path and --output-name applied to their paths.
  std::vector<RenderedDest> with_output_options(std::vector<RenderedDest> destinations) const;
  /// An empty --output-name, or one that isn't a plain file name; checked
  /// before anything of the Binding runs.
  karvo::Result<void> check_output_name() const;
  /// An output file name taken from a destination path that isn't a plain
  /// file name (`.`, `..`); the path itself stays the user's choice.
  karvo::Result<void> check_file_name(const std::vector<RenderedDest>& destinations) const;
  /// The output file name: --output-name, else the first destination path's
  /// last component, else the report's name with the format's extension.
  std::string file_names(const std::vector<RenderedDest>& destinations) const;
  Formatted format(const std::string& file_name, const std::vector<Produced>& result_sets) const;
  /// Formatting of a streamed file: the rest of its exchange and the report
  /// of what it wrote.
  Formatted finish_streamed(StreamedFile file) const;

  // Schema drift and snapshots.
  static nlohmann::ordered_json snapshot(const std::vector<Produced>& result_sets);
  std::vector<std::string> schema_drift(const std::vector<Produced>& result_sets) const;
  karvo::Result<void> write_snapshot(const std::vector<Produced>& result_sets) const;

  // Delivery.
  karvo::Result<std::vector<RenderedDest>> render_destinations(render::Renderer& renderer) const;
  std::optional<DestTarget> dest_output(const std::string& profile) const;
  Delivered deliver(const std::vector<RenderedDest>& destinations, std::vector<OutputFile> files) const;

  // Connection views.
  std::shared_ptr<ProfileConnections> connections(const std::optional<std::string>& source_profile) const;
  /// The template settings of this Binding; `with_runner` false leaves out
  /// the query runner (the template workbook's values need no source).
  render::RenderSettings render_settings(bool with_runner) const;

 private:
  /// What the run results and the outcome tell: the steps' products as far
  /// as the run got. Only the driver writes it, from what the steps return.
  struct Record {
    std::vector<Produced> result_sets;
    std::vector<OutputFile> files;
    std::vector<DeliveryRecord> deliveries;
    std::vector<std::string> drift;
    /// Why the output was not delivered.
    std::optional<std::string> note;
  };

  karvo::Result<void> steps();
  karvo::Result<const profiles::ProfileTarget*> resolve_source();
  karvo::Result<void> start_templates();
  karvo::Result<void> render_all_first();
  karvo::Result<void> query_by_query(const std::vector<RenderedDest>& destinations);
  /// `ends_binding`: the statements are the Binding's last, so the last one
  /// may stream its result set to the format plugin.
  karvo::Result<void> execute_all(const std::vector<Statement>& statements, std::uint64_t first_index,
                                  const std::vector<RenderedDest>& destinations, bool ends_binding);
  karvo::Result<void> after_statements(const std::vector<RenderedDest>& destinations);
  karvo::Result<void> create_spool() const;
  BindingOutcome finish(std::optional<std::string> error, bool emptied) const;
  nlohmann::ordered_json run_results(Status status, const std::optional<std::string>& error) const;
  std::string summary_line() const;

  const project::Project& project_;
  const project::Report& report_;
  const project::Binding& binding_;
  const RunOptions& options_;
  Ui& ui_;

  // Fixed when the BindingRun is made.
  /// The Binding's variables with the schedule's merged over them.
  nlohmann::ordered_json base_vars_ = nlohmann::ordered_json::object();
  /// base_vars_ with every --var merged over them as a string.
  nlohmann::ordered_json vars_ = nlohmann::ordered_json::object();
  std::optional<nlohmann::ordered_json> schedule_vars_;
  std::filesystem::path compiled_dir_;
  std::filesystem::path run_dir_;
  std::filesystem::path schema_dir_;
  dates::Calendar calendar_;
  dates::PlainDate run_date_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::system_clock::time_point started_at_;
  /// Why the Binding's folders can't be used (a name that isn't one plain
  /// path component); checked before anything is removed.
  std::optional<std::string> folder_error_;

  // Fixed once the source profile resolves: empty until then.
  std::string target_;
  std::string source_type_;
  /// The Binding's template environment and source session, shared by
  /// every step that renders or runs SQL.
  std::unique_ptr<render::Renderer> renderer_;
  std::shared_ptr<SharedSession> session_;

  Record record_;
  /// The output file written while the last statement ran, until formatting
  /// finishes it.
  std::optional<StreamedFile> streamed_;
};

}  // namespace karvo_core::run
