#include "tests/run_output/output_fixture.h"

#include <sstream>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/ipc/file.h"

namespace karvo_core::run::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

profiles::Profile profile_of(const std::vector<std::pair<std::string, profiles::ProfileTarget>>& targets) {
  profiles::Profile profile;
  profile.target = targets.front().first;
  for (const auto& [name, target] : targets) profile.targets[name] = target;
  return profile;
}

}  // namespace

OutputProject::OutputProject() {
  project.plugins.push_back({"outfake", "*", {project::PluginSource::Local{KARVO_OUTFAKE_PATH}}, {}});
  auto& destinations = project.profiles.destinations;
  destinations["bucket"] = profile_of({{"dev", {"drop", Json{{"bucket", "dev-bucket"}, {"api_key", "k-123"}}}},
                                       {"prod", {"drop", Json{{"bucket", "prod-bucket"}}}}});
  destinations["bundle"] = profile_of({{"dev", {"bundle", Json{{"bucket", "many"}}}}});
  destinations["broken"] = profile_of({{"dev", {"broken", Json::object()}}});
  destinations["folder"] = profile_of({{"dev", {"local", Json::object()}}});
}

std::vector<Json> OutputProject::output_requests() const {
  std::vector<Json> lines;
  std::istringstream in(read("outputs.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

project::Binding& OutputProject::binding_of(const std::string& report) {
  for (project::Report& entry : project.reports) {
    if (entry.name == report) return entry.bindings.back();
  }
  throw std::logic_error("no report " + report);
}

BindingOutcome OutputProject::run_report(const std::string& report, RecordingUi& ui, const RunOptions& options) {
  for (const project::Report& entry : project.reports) {
    if (entry.name != report) continue;
    BindingRun binding_run(project, entry, entry.bindings.back(), options, ui);
    return binding_run.run();
  }
  throw std::logic_error("no report " + report);
}

Produced spooled(const fs::path& dir, const std::string& query, std::int64_t rows) {
  static_cast<void>(fs::create_directories(dir));
  const karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                                    {"label", karvo_arrow::DataType::utf8(), true, {}}},
                                   {}};
  const fs::path path = dir / fmt::format("{}.arrow", query);
  auto writer = karvo_arrow::ipc::FileWriter::create(path, schema);
  for (std::int64_t first = 0; first < rows; first += 2) {
    karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
    karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
    for (std::int64_t i = first; i < std::min(rows, first + 2); ++i) {
      ids.append_int(i);
      static_cast<void>(labels.append_bytes(fmt::format("row {}", i)));
    }
    static_cast<void>(writer->write(*karvo_arrow::make_batch(schema, {ids.finish(), labels.finish()})));
  }
  static_cast<void>(writer->close());
  Produced set;
  set.query = query;
  set.spool = path;
  set.schema = schema;
  set.rows = static_cast<std::uint64_t>(rows);
  return set;
}

std::vector<std::string> events_with(const RecordingUi& ui, std::string_view prefix) { return ui.lines_with(prefix); }

}  // namespace karvo_core::run::test
