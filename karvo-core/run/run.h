// The run engine's entry: run() selects the Bindings of a loaded project (by
// schedule, selector or all reports, then by Set) and runs them one after
// another, reporting every step through a Ui. It never fails: every failure
// ends up in the RunSummary. The records here cross to the command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/environment/variables.h"
#include "karvo-core/plugins/locate.h"
#include "karvo-core/plugins/plugins.h"
#include "karvo-core/project/records/project.h"
#include "karvo-protocol/host/plugin_process.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::run {

using Elapsed = std::chrono::steady_clock::duration;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

class DescribeCache;
/// An empty cache of plugin descriptions (defined beside the driver).
std::shared_ptr<DescribeCache> make_describe_cache();

/// Where plugin programs are looked for, read once at the entry point, and
/// what the process learnt about them. The caches are shared with the
/// command, which may probe before and after the run; they must outlive
/// every Binding of the process.
struct PluginPlaces {
  plugins::Environment environment;
  std::shared_ptr<plugins::ProbeCache> cache = std::make_shared<plugins::ProbeCache>();
  /// The secret connection fields each plugin type declared.
  std::shared_ptr<DescribeCache> described = make_describe_cache();
};

/// The inputs of one run, built by the command line.
struct RunOptions {
  /// Row limit of a preview; present means the run is a preview.
  std::optional<std::uint64_t> preview;
  std::optional<std::string> selector;
  /// "all" means every Set.
  std::optional<std::string> set;
  std::optional<std::string> target;
  std::optional<std::string> profile;
  std::optional<std::string> output_name;
  std::optional<std::string> output_path;
  std::optional<std::string> schedule;
  /// --timezone, else KARVO_TIMEZONE.
  std::optional<std::string> timezone;
  std::optional<std::string> manifest_checksum;
  /// The --var pairs, ordered by name.
  std::map<std::string, std::string> vars;
  /// KARVO_RUN_DATE; absent means today in the Binding's zone.
  std::optional<dates::PlainDate> run_date;
  bool dry_run = false;
  bool accept_schema_change = false;
  bool prompt = false;
  bool live = false;

  PluginPlaces plugins;
  /// Where `env_var()` reads, in templates and in connection values: the
  /// variables the entry point read.
  environment::Reader environment = environment::no_variables();
  /// The wall clock; tests pass a fixed one.
  WallClock now = [] { return std::chrono::system_clock::now(); };

  /// The effective run parameters as logged and recorded in run_results.json.
  nlohmann::ordered_json params(dates::PlainDate run_date) const;
};

enum class Status { Success, Error, DryRun, Checked };

/// "success", "error", "dry_run", "checked".
std::string_view status_text(Status status);

struct BindingOutcome {
  std::string report;
  /// The Set name, "default" without Sets, "-" when no Binding could be chosen.
  std::string binding;
  std::optional<std::string> set;
  Status status = Status::Success;
  std::optional<std::string> error;
  std::string summary;
  std::vector<std::filesystem::path> files;
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  /// IANA name; empty when Set selection failed.
  std::string timezone;
  std::optional<std::string> schedule;
  std::optional<nlohmann::ordered_json> schedule_vars;
  Elapsed elapsed{};
};

struct RunSummary {
  /// In the order the Bindings ran.
  std::vector<BindingOutcome> outcomes;
  /// A failure of the run as a whole, which ran no Binding.
  std::optional<std::string> error;

  bool failed() const;
};

struct PlannedDestination {
  std::string profile;
  /// The plugin type it would deliver to; none when it would not deliver.
  std::optional<std::string> kind;
  std::optional<std::string> target;
  std::optional<std::string> path;
  bool delivers = false;

  friend bool operator==(const PlannedDestination&, const PlannedDestination&) = default;
};

struct BindingPlan {
  std::string report;
  std::optional<std::string> set;
  /// Project-relative, `/` separators, one per query entry.
  std::vector<std::string> compiled;
  std::string profile;
  std::string source_type;
  std::string target;
  std::string format;
  /// Project-relative path of the output file.
  std::string output;
  std::vector<PlannedDestination> destinations;
  std::vector<std::string> schedules;

  friend bool operator==(const BindingPlan&, const BindingPlan&) = default;
};

nlohmann::ordered_json to_json(const PlannedDestination& destination);
nlohmann::ordered_json to_json(const BindingPlan& plan);
nlohmann::ordered_json to_json(const std::vector<BindingPlan>& plans);

/// Called with (label, SQL text) just before SQL goes to the source; may be
/// called from any thread.
using SqlLog = std::function<void(std::string_view label, std::string_view sql)>;
/// Called with (plugin name, one line of its error output) from the plugin
/// host's reader threads, possibly for several plugins at once.
using PluginLog = karvo_protocol::host::LogCallback;

/// How the run engine reports. Called from the run's thread only, except the
/// two callbacks it hands out; an implementation serialises its own output.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual void plan(std::size_t bindings) = 0;
  virtual void binding_start(const std::string& report, const std::optional<std::string>& set) = 0;
  virtual void binding_vars(const std::optional<std::string>& schedule,
                            const std::optional<nlohmann::ordered_json>& schedule_vars,
                            const nlohmann::ordered_json& vars) = 0;
  /// `info` false: shown only at the debug level.
  virtual void step(bool info, std::string_view verb, std::string_view message,
                    std::optional<Elapsed> elapsed) = 0;
  virtual void warn(std::string_view message) = 0;
  virtual void binding_end(const BindingOutcome& outcome) = 0;
  /// Dry runs only, once per Binding.
  virtual void compiled(const BindingPlan& plan) = 0;
  /// The chosen Set; none means all Sets. An error text ends the report's selection.
  virtual karvo::Result<std::optional<std::string>> choose_set(const std::string& report,
                                                               const std::vector<std::string>& sets) = 0;
  virtual PluginLog plugin_log() = 0;
  virtual SqlLog sql_log() = 0;
};

/// Never fails; every failure is inside the summary.
RunSummary run(const project::Project& project, const RunOptions& options, Ui& ui);

/// The Bindings of one report that the options (and maybe the user) choose.
karvo::Result<std::vector<project::Binding>> choose_bindings(const project::Project& project,
                                                             const project::Report& report,
                                                             const RunOptions& options, Ui& ui);

/// The message for a schedule name the project doesn't declare.
std::string unknown_schedule(const project::Project& project, std::string_view name);

}  // namespace karvo_core::run
