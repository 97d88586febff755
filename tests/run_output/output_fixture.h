// What the output-side tests share on top of the run engine's test project:
// the fake output package declared as `outfake`, destination profiles that
// use it, the requests it logged, and spool files written directly so that a
// step can be driven without running statements.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-arrow/data_type.h"
#include "karvo-core/run/binding_run.h"
#include "tests/run/run_fixture.h"

namespace karvo_core::run::test {

/// A TestProject with the `outfake` package declared and the destination
/// profiles `bucket` (targets dev and prod, type drop), `bundle` (dev only,
/// type bundle), `broken` (dev, type broken) and `folder` (dev, type local).
class OutputProject : public TestProject {
 public:
  OutputProject();

  /// Every request the output package logged, in order.
  std::vector<nlohmann::ordered_json> output_requests() const;
  /// The single Binding of a report added with add_report, run alone.
  BindingOutcome run_report(const std::string& report, RecordingUi& ui, const RunOptions& options);
  BindingOutcome run_report(const std::string& report, RecordingUi& ui) { return run_report(report, ui, options()); }
  /// The last Binding of a report, for configuring its output.
  project::Binding& binding_of(const std::string& report);
};

/// A result set spooled to `<dir>/<n>.arrow` with `rows` rows of (id int64, label utf8), two rows a batch.
Produced spooled(const std::filesystem::path& dir, const std::string& query, std::int64_t rows);

/// Events of the Ui that start with `prefix`, in order.
std::vector<std::string> events_with(const RecordingUi& ui, std::string_view prefix);

}  // namespace karvo_core::run::test
