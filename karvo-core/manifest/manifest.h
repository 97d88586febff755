// The project manifest: a loaded project as one JSON document (reports with
// their queries and Bindings, schedules, declared plugins, and checksums over
// what each report reads), rendered with byte-sorted keys at every depth and
// stored atomically as `<target>/manifest.json`. Nothing here reads the file
// back. Secrets are masked by render(), not by the document builders.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/project/records/project.h"

namespace karvo_core::manifest {

using Json = nlohmann::ordered_json;

/// Report name -> display texts of that report's errors; reports without errors have no entry.
using ReportErrors = std::map<std::string, std::vector<std::string>>;

/// One report to describe and the Bindings to list for it, in the report's order.
struct ReportSelection {
  const project::Report* report = nullptr;
  std::vector<const project::Binding*> bindings;
};

inline constexpr std::string_view kFileName = "manifest.json";
inline constexpr int kSchemaVersion = 1;

/// Builds, renders and stores the manifest of every report, Binding and
/// schedule; returns the SHA-256 hex of the bytes written.
karvo::Result<std::string> write(const project::Project& project, const ReportErrors& errors);

/// Deletes `<target>/manifest.json`; the caller ignores a missing file.
karvo::Result<void> remove(const std::filesystem::path& target_path);

/// The document for every report, Binding and schedule.
Json build(const project::Project& project, const ReportErrors& errors);

/// The document for the given reports and Bindings and the named schedules
/// (a name the project doesn't declare is described as null).
Json subset(const project::Project& project, const std::vector<ReportSelection>& reports,
            const std::vector<std::string>& schedule_names, const ReportErrors& errors);

/// What build() and subset() call; its keys are already sorted.
Json document(const project::Project& project, const std::vector<ReportSelection>& reports,
              const std::vector<std::string>& schedule_names, const ReportErrors& errors);

/// Two-space indented JSON text ending in one newline, secret values masked.
std::string render(const Json& document);

/// The errors of each report: error diagnostics filed against one of its files, in display order.
ReportErrors report_errors(const project::Project& project, const diag::Diagnostics& diagnostics);

/// The project-relative files (with `/`) whose contents make up a report's checksum.
std::vector<std::string> report_files(const project::Project& project, const project::Report& report);

/// SHA-256 hex over the paths in ascending byte order: each path, a 0 byte,
/// then 1, the little-endian 64-bit length and the bytes of the file under
/// `root`, or a single 0 when that file can't be read. Repeats count once.
std::string checksum(const std::filesystem::path& root, const std::vector<std::string>& paths);

/// The value with every object's keys in ascending byte order, at every depth.
Json sorted(const Json& value);

/// Adds `key` only when `text` is present.
void insert_some(Json& object, std::string_view key, const std::optional<std::string>& text);

}  // namespace karvo_core::manifest
