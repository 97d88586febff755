// What the run engine's end-to-end tests share: a Ui that records every call
// as a line of text, and a small project in a temporary folder whose source
// profile `main` uses the fake plugins built beside these tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "karvo-core/project/records/project.h"
#include "karvo-core/run/run.h"

namespace karvo_core::run::test {

/// Records the calls in order: "plan 1", "start sales default", "step Executed …".
class RecordingUi final : public Ui {
 public:
  void plan(std::size_t bindings) override;
  void binding_start(const std::string& report, const std::optional<std::string>& set) override;
  void binding_vars(const std::optional<std::string>& schedule,
                    const std::optional<nlohmann::ordered_json>& schedule_vars,
                    const nlohmann::ordered_json& vars) override;
  void step(bool info, std::string_view verb, std::string_view message, std::optional<Elapsed> elapsed) override;
  void warn(std::string_view message) override;
  void binding_end(const BindingOutcome& outcome) override;
  void compiled(const BindingPlan& plan) override;
  karvo::Result<std::optional<std::string>> choose_set(const std::string& report,
                                                       const std::vector<std::string>& sets) override;
  PluginLog plugin_log() override;
  SqlLog sql_log() override;

  /// What choose_set answers.
  karvo::Result<std::optional<std::string>> choice = std::optional<std::string>{};
  std::vector<std::string> events;
  std::vector<BindingPlan> plans;
  /// Guarded: the callbacks run on the plugin host's threads too.
  std::vector<std::string> sql_labels() const;
  std::vector<std::string> lines_with(std::string_view prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sql_labels_;
};

/// A project folder with a `main` source profile (targets dev and prod, both
/// of the fake source) and the fake plugin package declared `local:`.
class TestProject {
 public:
  TestProject();

  void write(const std::string& relative, const std::string& text) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  /// What the fake plugins logged so far, one request a line.
  std::vector<std::string> plugin_requests() const;

  /// A managed report whose queries are `reports/<query>.sql` with the given SQL.
  project::Report& add_report(const std::string& name, const std::vector<std::pair<std::string, std::string>>& queries,
                              const std::string& format = "lines");

  RunOptions options() const;
  nlohmann::ordered_json run_results(const std::string& report, const std::string& binding = "default") const;

  karvo::TempDir dir;
  project::Project project;
};

}  // namespace karvo_core::run::test
