// The silent Ui of `validate`'s compile run: it keeps a copy of every
// compiled plan, answers "every Set" when asked to choose, hands out
// callbacks that drop what they get, and ignores everything else.
#pragma once

#include <vector>

#include "karvo-core/run/run.h"

namespace karvo::validate {

class Collect final : public karvo_core::run::Ui {
 public:
  void plan(std::size_t) override {}
  void binding_start(const std::string&, const std::optional<std::string>&) override {}
  void binding_vars(const std::optional<std::string>&, const std::optional<nlohmann::ordered_json>&,
                    const nlohmann::ordered_json&) override {}
  void step(bool, std::string_view, std::string_view, std::optional<karvo_core::run::Elapsed>) override {}
  void warn(std::string_view) override {}
  void binding_end(const karvo_core::run::BindingOutcome&) override {}
  void compiled(const karvo_core::run::BindingPlan& plan) override { plans_.push_back(plan); }
  karvo::Result<std::optional<std::string>> choose_set(const std::string&, const std::vector<std::string>&) override {
    return std::optional<std::string>();
  }
  karvo_core::run::PluginLog plugin_log() override {
    return [](std::string_view, std::string_view) {};
  }
  karvo_core::run::SqlLog sql_log() override {
    return [](std::string_view, std::string_view) {};
  }

  /// In the order the engine compiled them.
  const std::vector<karvo_core::run::BindingPlan>& plans() const { return plans_; }

 private:
  std::vector<karvo_core::run::BindingPlan> plans_;
};

}  // namespace karvo::validate
