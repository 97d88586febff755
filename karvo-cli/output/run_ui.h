// The Printer as the run engine's Ui: the plan, each Binding's start, vars,
// steps, warnings and end, compiled plans, the Set dialogue and the plugin
// and SQL log callbacks, as console text, JSON-lines events and log entries.
// A progress bar is drawn only on a terminal's standard error in text mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvo-cli/output/printer.h"
#include "karvo-core/run/run.h"

namespace karvo::output {

class RunUi final : public karvo_core::run::Ui {
 public:
  explicit RunUi(Printer printer) : printer_(std::move(printer)) {}

  void plan(std::size_t bindings) override;
  void binding_start(const std::string& report, const std::optional<std::string>& set) override;
  void binding_vars(const std::optional<std::string>& schedule, const std::optional<nlohmann::ordered_json>& schedule_vars,
                    const nlohmann::ordered_json& vars) override;
  void step(bool info, std::string_view verb, std::string_view message,
            std::optional<karvo_core::run::Elapsed> elapsed) override;
  void warn(std::string_view message) override;
  void binding_end(const karvo_core::run::BindingOutcome& outcome) override;
  void compiled(const karvo_core::run::BindingPlan& plan) override;
  karvo::Result<std::optional<std::string>> choose_set(const std::string& report,
                                                       const std::vector<std::string>& sets) override;
  karvo_core::run::PluginLog plugin_log() override;
  karvo_core::run::SqlLog sql_log() override;

 private:
  Printer printer_;
};

/// "report [set]", or the report alone without a Set.
std::string binding_label(std::string_view report, const std::optional<std::string>& set);

/// One answer of the Set dialogue: none means all Sets, a name one Set, and
/// no answer at all (outer none) means ask again.
std::optional<std::optional<std::string>> read_set_answer(std::string_view answer, const std::vector<std::string>& sets);

/// The SQL as its log entry shows it: trailing white space gone, each line on its own indented line.
std::string sql_log_text(std::string_view sql);

}  // namespace karvo::output
