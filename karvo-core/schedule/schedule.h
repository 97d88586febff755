// Schedules: named entries in schedule files that pick Bindings (a report and
// optionally its Set, or a selector) and carry a timing rule (cron, `every`
// or an RFC 5545 rule). Nothing runs on a timer: rules are only checked for
// syntax and kept as written. Every problem becomes a diagnostic; read never
// fails, and an entry with an error other than an unknown key is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-core/environment/variables.h"
#include "karvo-core/dates/time_zone.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/project/records/project.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::schedule {

/// True for MO, TU, WE, TH, FR, SA, SU in any ASCII case.
bool weekday(std::string_view text);

/// None when the five-field expression or macro is valid, else the message.
std::optional<std::string> validate_cron(std::string_view text);
/// None when the recurrence rule is valid, else the message.
std::optional<std::string> validate_rrule(std::string_view text);
/// Findings about the timing keys (cron, every, rrule, at, starting) of one entry.
std::vector<std::string> validate_block(const yaml::Mapping& timing);

/// The load's timezone check: the valid name, or none after it reported the
/// problem itself under `label`.
using TimezoneCheck = std::function<std::optional<std::string>(
    const yaml::Value& value, const std::string& file, std::optional<std::uint32_t> line, std::string_view label)>;

/// The valid entries of the schedule files (walk order), file order then entry
/// order. Reads the project's reports for `report:`, `set:` and `select:`.
std::vector<project::ScheduleEntry> read(const std::vector<yaml::SharedYamlFile>& files,
                                         const project::Project& project, const TimezoneCheck& timezone,
                                         diag::Diagnostics& diagnostics);

/// Appends each schedule's name to the Bindings it picks, in schedule order.
void apply(project::Project& project);

/// A Binding's rendered destination paths as they would be under `entry`;
/// none when a renderer can't be made or a path fails to render.
using PathRenderer = std::function<std::optional<std::vector<std::string>>(
    const project::Project& project, const project::Report& report, const project::Binding& binding,
    const project::ScheduleEntry& entry)>;

/// Renders paths in a template environment built for the Binding under the
/// schedule: run date 2026-01-01 in UTC, `now` as the current time, the
/// schedule's vars over the Binding's, the project's macros and packages,
/// and `variables` for `env_var()`.
PathRenderer template_path_renderer(dates::Instant now,
                                    environment::Reader variables = environment::no_variables());

/// Warns when two schedules of one Binding would deliver to the same path.
void check_paths(const project::Project& project, const PathRenderer& render_paths,
                 diag::Diagnostics& diagnostics);

}  // namespace karvo_core::schedule
