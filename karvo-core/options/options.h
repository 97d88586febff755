// Plugin option checks: every place in a project where a format or destination
// plugin receives options, grouped so each distinct option map is checked once
// per plugin, then each plugin program started briefly to `validate` them.
// Nothing here fails or stops early: every finding becomes a Diagnostic.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-core/diag/diag.h"
#include "karvo-core/plugins/declaration.h"
#include "karvo-core/project/records/project.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::options {

/// One place where a plugin receives options.
struct Use {
  /// Names the place in messages: "`format_options.csv`", "report `a`, Set `b`".
  std::string label;
  /// The project file the place is written in.
  std::string file;
  /// The destination profile of a destination use; none for a format use.
  std::optional<std::string> destination;

  friend bool operator==(const Use&, const Use&) = default;
};

/// One distinct option map and every use that gives it.
struct OptionSet {
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  std::vector<Use> uses;
};

/// Plugins by (kind, name); each plugin's option sets by their compact JSON
/// text, keys in written order, so maps that differ only in key order differ.
using PluginKey = std::pair<karvo_protocol::Kind, std::string>;
using Collected = std::map<PluginKey, std::map<std::string, OptionSet>>;

/// The uses of the project's `format_options`, then of every Binding's output
/// and destinations; `target` overrides every destination profile's default
/// target. Destinations whose profile or target doesn't exist are left out.
Collected collect(const project::Project& project, const std::optional<std::string>& target);

/// Collects, locates each plugin, asks it to validate each option set and adds
/// what it finds to `diagnostics`. `lenient` turns a plugin that isn't
/// installed into a warning instead of an error.
void check(const project::Project& project, const std::optional<std::string>& target, bool lenient,
           diag::Diagnostics& diagnostics, const plugins::Environment& environment, plugins::ProbeCache& cache);

}  // namespace karvo_core::options
