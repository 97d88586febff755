/*
 * Finds a report's Binding by Set and turns plugin declarations into the forms that compare and
 * lock them, without changing the records.
 */
#include "karvo-core/project/records/records.h"

#include <fmt/format.h>

namespace karvo_core::project {

const Binding* Report::binding(std::string_view set) const {
  for (const Binding& binding : bindings) {
    // A Binding without a Set is skipped, even when `set` is empty.
    if (binding.set && *binding.set == set) return &binding;
  }
  return nullptr;
}

std::string binding_label(std::string_view report, const std::optional<std::string>& set) {
  if (!set) return fmt::format("report `{}`", report);
  return fmt::format("report `{}`, Set `{}`", report, *set);
}

std::optional<std::string> PluginSource::lock_key() const {
  struct Visitor {
    std::optional<std::string> operator()(const Default&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Registry& r) const { return "registry:" + r.url; }
    std::optional<std::string> operator()(const Github& g) const { return "github:" + g.repo; }
    std::optional<std::string> operator()(const Local& l) const { return "local:" + l.path; }
  };
  // `std::visit` needs an overload for each alternative, so a new source kind won't compile until
  // it has one here.
  return std::visit(Visitor{}, value);
}

semver::Requirement PluginRequirement::req() const {
  auto parsed = semver::parse_requirement(version);
  if (!parsed) return semver::Requirement{};
  return std::move(*parsed);
}

}  // namespace karvo_core::project
