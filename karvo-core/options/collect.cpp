// Implementation details: option maps are grouped exactly as written; values
// that hold templates are sent unrendered, since the plugin only checks shape.
#include <fmt/format.h>

#include "karvo-core/options/options.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_core::options {

namespace {

using karvo_protocol::Kind;

constexpr const char* kProjectFile = "karvo_project.yml";
constexpr const char* kLocal = "local";

// Files one use under its plugin and its option map. Two places giving a plugin `{"a":1}` make one
// set with two uses, so the plugin is asked once and both places get the answer.
void add(Collected& collected, Kind kind, const std::string& name,
         const nlohmann::ordered_json& options, Use use) {
  auto& sets = collected[{kind, name}];
  auto [entry, inserted] = sets.try_emplace(karvo_protocol::msg::dump_compact(options));
  // Stored for the first use only; later uses with the same text share this copy.
  if (inserted) entry->second.options = options;
  entry->second.uses.push_back(std::move(use));
}

/// The destination plugin behind a profile name; none when the profile or its target is missing.
std::optional<std::string> destination_plugin(const project::Project& project,
                                              const std::string& profile,
                                              const std::optional<std::string>& target) {
  // The bare name means the built-in destination only while the project defines no profile called
  // `local`; a defined one is looked up like the others.
  if (profile == kLocal && project.profiles.destinations.count(profile) == 0) {
    return std::string(kLocal);
  }
  auto found = project.profiles.target(profiles::Role::Destination, profile, target);
  if (!found) return std::nullopt;
  return found->second->type;
}

}  // namespace

Collected collect(const project::Project& project, const std::optional<std::string>& target) {
  Collected collected;
  for (const auto& [format, options] : project.format_options) {
    // The empty third field marks a format use, which later makes `add_invalid` report an output
    // option rather than a destination option.
    add(collected, Kind::Format, format, options,
        Use{fmt::format("`format_options.{}`", format), kProjectFile, {}});
  }
  for (const auto& report : project.reports) {
    for (const auto& binding : report.bindings) {
      const std::string label = project::binding_label(report.name, binding.set);
      // These options are filed apart from the project-wide `format_options` and aren't merged
      // with them, so the plugin judges each map on its own.
      add(collected, Kind::Format, binding.output.format, binding.output.options,
          Use{label, report.file, {}});
      for (const auto& destination : binding.output.destinations) {
        auto plugin = destination_plugin(project, destination.profile, target);
        // Drops this destination alone; the binding's format use is already in.
        if (!plugin) continue;
        add(collected, Kind::Destination, *plugin, destination.options,
            Use{label, report.file, destination.profile});
      }
    }
  }
  return collected;
}

}  // namespace karvo_core::options
