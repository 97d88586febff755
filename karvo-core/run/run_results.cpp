// Finishing a Binding: its status, the run results file, the spool cleanup,
// the summary line and the outcome; and the plan a dry run reports.
#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/rel.h"
#include "karvo-core/run/session_runner.h"
#include "karvo-core/run/thousands.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/slash.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kJsonIndent = 2;

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

/// RFC 3339 in UTC, whole seconds: 2026-03-01T06:00:00Z.
std::string utc_text(std::chrono::system_clock::time_point when) {
  // Flooring to seconds also keeps the fraction out of the text, since %S prints one for finer
  // clocks: 06:00:00.987 becomes 06:00:00Z.
  return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(when));
}

/// Relative to the root when under it, else to the target folder, else whole.
std::string output_path_text(const project::Project& project, const fs::path& path) {
  // The root is tried first, so a target folder inside the project keeps its name in the path.
  // With root /p and target path /out, /p/target/run/a.csv gives target/run/a.csv and
  // /out/run/a.csv gives run/a.csv.
  for (const fs::path& base : {project.root, project.target_path}) {
    const std::string relative = rel(base, path);
    // rel hands back the whole path when it isn't under the base, so a different text is the sign
    // of a match.
    if (relative != slash(path)) return relative;
  }
  return slash(path);
}

Json result_set_entry(const Produced& set) {
  Json columns = Json::array();
  for (const auto& field : set.schema.fields) columns.push_back(field.name);
  Json entry = Json::object();
  entry["name"] = set.name;
  entry["query"] = set.query;
  entry["rows"] = set.rows;
  entry["columns"] = std::move(columns);
  return entry;
}

// Zero takes the plural too: "0 rows", "1 row", "2 rows".
std::string plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

// Builds the document from the Binding's current state, so it holds whatever was recorded before a
// failure. Nothing is masked here; finish masks the returned value before writing it.
Json BindingRun::run_results(Status status, const std::optional<std::string>& error) const {
  Json doc = Json::object();
  doc["report"] = report_.name;
  doc["set"] = or_null(binding_.set);
  doc["binding"] = binding_.set.value_or("default");
  doc["managed"] = report_.managed;
  doc["profile"] = or_null(binding_.profile);
  // An empty target name means none is known, and is written as null like the other absent values.
  doc["target"] = target_.empty() ? Json(nullptr) : Json(target_);
  doc["schedule"] = or_null(options_.schedule);
  doc["schedule_vars"] = schedule_vars_ ? *schedule_vars_ : Json(nullptr);
  doc["vars"] = vars_;
  doc["run_date"] = date::format("%Y-%m-%d", run_date_);
  doc["timezone"] = calendar_.tz.name();
  doc["params"] = options_.params(run_date_);
  doc["status"] = status_text(status);
  doc["error"] = or_null(error);
  doc["preview"] = options_.preview.has_value();
  doc["row_limit"] = options_.preview ? Json(*options_.preview) : Json(nullptr);
  doc["started_at"] = utc_text(started_at_);
  // Measured on the steady clock, so a change of the system time during the run can't distort it;
  // started_at above is the wall-clock time.
  doc["duration_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  Json sets = Json::array();
  for (const auto& set : record_.result_sets) sets.push_back(result_set_entry(set));
  doc["result_sets"] = std::move(sets);
  Json outputs = Json::array();
  for (const auto& file : record_.files) {
    std::error_code size_error;
    // The error_code overload doesn't throw for a file that is gone or unreadable. On error its
    // return value is a huge number, hence the 0 recorded below.
    const auto size = fs::file_size(file.path, size_error);
    Json entry = Json::object();
    entry["path"] = output_path_text(project_, file.path);
    entry["size"] = size_error ? 0 : size;
    entry["delivered_to"] = or_null(file.location);
    outputs.push_back(std::move(entry));
  }
  doc["outputs"] = std::move(outputs);
  doc["delivery"] = or_null(record_.note);
  Json deliveries = Json::array();
  for (const DeliveryRecord& record : record_.deliveries) deliveries.push_back(to_json(record));
  doc["deliveries"] = std::move(deliveries);
  doc["schema_drift"] = Json(record_.drift);
  doc["target_path"] = slash(project_.target_path);
  doc["manifest_checksum"] = or_null(options_.manifest_checksum);
  return doc;
}

// Joins up to three parts with spaces. Sets of 200 and 34 rows, one file and one delivery read "2
// result sets, 234 rows → a.xlsx → " and then the location. With nothing recorded the line is
// empty.
std::string BindingRun::summary_line() const {
  std::vector<std::string> parts;
  if (!record_.result_sets.empty()) {
    std::uint64_t rows = 0;
    for (const auto& set : record_.result_sets) rows += set.rows;
    const std::size_t sets = record_.result_sets.size();
    parts.push_back(fmt::format("{} result set{}, {} row{}", sets, plural(sets), thousands(rows), plural(rows)));
  }
  if (!record_.files.empty()) {
    std::vector<std::string> names;
    for (const auto& file : record_.files) names.push_back(file.path.filename().string());
    parts.push_back(fmt::format("→ {}", fmt::join(names, ", ")));
  }
  std::vector<std::string> locations;
  for (const DeliveryRecord& record : record_.deliveries) {
    if (record.location) locations.push_back(*record.location);
  }
  if (!locations.empty()) {
    // The note is shown only when no delivery has a location, and only where a delivery could be
    // expected: not in a preview, and not for a Binding without destinations.
    parts.push_back(fmt::format("→ {}", fmt::join(locations, ", ")));
  } else if (record_.note && !options_.preview && !binding_.output.destinations.empty()) {
    parts.push_back(fmt::format("({})", *record_.note));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

// Settles the status, cleans up, writes the results file and returns the outcome. `emptied` false
// means that the run folder is neither created nor written to, though the spool is still removed.
// Trouble in writing the file is only a warning and leaves the status as it was.
BindingOutcome BindingRun::finish(std::optional<std::string> error, bool emptied) const {
  Status status = Status::Success;
  // An error outranks the mode, so a failed dry run or live check is reported as Error. When both
  // modes are set, live decides.
  if (error) {
    status = Status::Error;
  } else if (options_.live) {
    status = Status::Checked;
  } else if (options_.dry_run) {
    status = Status::DryRun;
  }
  // The spool goes first: after a full disk, its space is what lets
  // run_results.json be written at all.
  std::error_code ignored;
  // Failure is ignored on purpose: a leftover spool must not change the outcome, and a missing one
  // isn't an error for remove_all.
  fs::remove_all(run_dir_ / ".spool", ignored);
  if (emptied) {
    std::error_code folder_error;
    fs::create_directories(run_dir_, folder_error);
    if (folder_error) {
      ui_.warn(fmt::format("can't write run_results.json: {}", folder_error.message()));
    } else {
      // Masked value by value: a secret that JSON escapes would slip past a
      // mask of the finished text.
      const Json masked = secrets::mask_json(run_results(status, error));
      // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw and lose
      // the whole file over one bad byte.
      const std::string text = masked.dump(kJsonIndent, ' ', false, Json::error_handler_t::replace) + "\n";
      // The atomic write keeps a reader from seeing a half-written document.
      if (auto written = karvo::write_file_atomically(run_dir_ / "run_results.json", text); !written) {
        ui_.warn(fmt::format("can't write run_results.json: {}", written.error()));
      }
    }
  }

  BindingOutcome outcome;
  outcome.report = report_.name;
  outcome.binding = binding_.set.value_or("default");
  outcome.set = binding_.set;
  outcome.status = status;
  // Moved only here, after run_results has used the text.
  outcome.error = std::move(error);
  outcome.summary = summary_line();
  for (const auto& file : record_.files) outcome.files.push_back(file.path);
  outcome.vars = vars_;
  outcome.timezone = calendar_.tz.name();
  outcome.schedule = options_.schedule;
  outcome.schedule_vars = schedule_vars_;
  outcome.elapsed = std::chrono::steady_clock::now() - started_;
  return outcome;
}

// Describes what would be written and delivered, with paths built from the same folders as a real
// run. Only names are worked out in the code here; no file is created.
BindingPlan BindingRun::plan(const std::string& profile, const std::string& plan_source_type,
                             const std::vector<RenderedDest>& destinations) const {
  BindingPlan result;
  result.report = report_.name;
  result.set = binding_.set;
  for (const auto& query : binding_.queries) {
    result.compiled.push_back(rel(project_.root, compiled_dir_ / (query.query + ".sql")));
  }
  result.profile = profile;
  result.source_type = plan_source_type;
  result.target = target_;
  result.format = binding_.output.format;
  // The file name depends on the rendered destinations, so they must be rendered before the plan
  // is made.
  result.output = rel(project_.root, run_dir_ / file_names(destinations));
  for (const auto& destination : destinations) {
    PlannedDestination planned;
    planned.profile = destination.profile;
    planned.path = destination.path;
    // Three cases follow. A usable output gives type, target and delivers true. A known profile
    // without one names only the target that was looked for. An unknown profile leaves just its
    // name and the path.
    if (auto chosen = dest_output(destination.profile)) {
      planned.kind = chosen->target.type;
      planned.target = chosen->name;
      planned.delivers = true;
    } else if (const auto profile_it = project_.profiles.destinations.find(destination.profile);
               profile_it != project_.profiles.destinations.end()) {
      // The run's target option goes before the profile's default, the same choice skip_note puts
      // in its message.
      planned.target = options_.target.value_or(profile_it->second.target);
    }
    result.destinations.push_back(std::move(planned));
  }
  result.schedules = binding_.schedules;
  return result;
}

// The caller must already know that the target is missing, as only the profile is looked up here.
// Profile `mail` with default `dev` and a run target of `prod` gives a note naming `prod`; an
// unknown profile gives an empty text.
std::string BindingRun::skip_note(const project::Project& project, const RunOptions& options,
                                  const std::string& profile) {
  const auto found = project.profiles.destinations.find(profile);
  if (found == project.profiles.destinations.end()) return "";
  return fmt::format("destination profile `{}` has no `{}` target: not delivered, output stays in target/", profile,
                     options.target.value_or(found->second.target));
}

}  // namespace karvo_core::run
