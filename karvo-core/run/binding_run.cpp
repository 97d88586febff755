// Preparing and running one Binding: its folders, zone, run date and
// variables, then the steps in their fixed order. A failing step ends the
// Binding with its message; finishing (run results, spool cleanup, summary)
// happens on every path.
#include "karvo-core/run/binding_run.h"

#include <algorithm>

#include <utility>

#include <fmt/format.h>

#include "karvo-core/render/renderer.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/session_runner.h"
#include "karvo-core/target/target.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void merge_over(Json& into, const Json& from) {
  for (const auto& [key, value] : from.items()) into[key] = value;
}

/// Why a report or Set name can't name a folder that a run empties; none
/// when it is one plain path component.
std::optional<std::string> folder_name_error(std::string_view what, std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (plain) return std::nullopt;
  return fmt::format("{} `{}` can't name a folder: it must be one plain path component (no `/`, `\\`, `.` or `..`)",
                     what, name);
}

dates::TimeZone zone_of(const std::optional<std::string>& name) {
  if (!name) return dates::TimeZone::utc();
  auto zone = dates::parse_tz(*name);
  return zone ? *zone : dates::TimeZone::utc();
}

dates::PlainDate today_in(const dates::TimeZone& zone, std::chrono::system_clock::time_point now) {
  const auto instant = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  const auto local = instant + zone.info(instant).offset;
  return std::chrono::floor<date::days>(local);
}

}  // namespace

BindingRun::BindingRun(const project::Project& project, const project::Report& report,
                       const project::Binding& binding, const RunOptions& options, Ui& ui)
    : project_(project), report_(report), binding_(binding), options_(options), ui_(ui) {
  const std::string folder = binding_.set.value_or("default");
  folder_error_ = folder_name_error("the report name", report_.name);
  if (!folder_error_) folder_error_ = folder_name_error("the Set name", folder);
  const fs::path relative = fs::path(report_.name) / folder;
  compiled_dir_ = project_.target_path / "compiled" / relative;
  run_dir_ = project_.target_path / "run" / relative;
  schema_dir_ = project_.target_path / "schema" / relative;

  std::optional<std::string> zone_name = options_.timezone;
  if (options_.schedule) {
    for (const auto& schedule : project_.schedules) {
      if (schedule.name != *options_.schedule) continue;
      schedule_vars_ = schedule.vars;
      if (!zone_name) zone_name = schedule.timezone;
      break;
    }
  }
  if (!zone_name) zone_name = report_.timezone;
  calendar_ = dates::Calendar{zone_of(zone_name), project_.week_start, project_.week_numbering};

  started_ = std::chrono::steady_clock::now();
  started_at_ = options_.now();
  run_date_ = options_.run_date ? *options_.run_date : today_in(calendar_.tz, started_at_);

  base_vars_ = binding_.vars.is_object() ? binding_.vars : Json::object();
  if (schedule_vars_) merge_over(base_vars_, *schedule_vars_);
  vars_ = base_vars_;
  for (const auto& [name, value] : options_.vars) vars_[name] = value;
  ui_.binding_vars(options_.schedule, schedule_vars_, vars_);
}

BindingRun::~BindingRun() = default;

BindingOutcome BindingRun::run() {
  const bool normal = !options_.dry_run && !options_.live;
  bool emptied = false;
  karvo::Result<void> result = karvo::fail(folder_error_.value_or(""));
  if (!folder_error_) {
    // Only a folder provably under <target>/run/ is ever emptied: a
    // symbolic link on the way could point anywhere.
    const fs::path runs = project_.target_path / "run";
    if (normal && !target::inside(runs, run_dir_)) {
      result = karvo::fail(fmt::format("refusing to empty {}: it doesn't lie under {}", run_dir_.string(),
                                       runs.string()));
    } else {
      if (normal) {
        std::error_code ignored;
        fs::remove_all(run_dir_, ignored);
        emptied = true;
      }
      result = steps();
      // A step that failed after the last statement leaves its output unfinished.
      abandon(std::exchange(streamed_, std::nullopt));
    }
  }
  std::optional<std::string> error;
  if (!result) error = std::move(result).error();
  return finish(std::move(error), emptied);
}

}  // namespace karvo_core::run
