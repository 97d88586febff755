// Connection views for templates and the rendering of connection and
// destination settings. ProfileConnections resolves a profile at its chosen
// target, renders its values and names its secret fields, asking the
// profile's plugin (`describe`, in a short-lived process) once per project,
// role and type; the DescribeCache that remembers the answers comes with the
// run's PluginPlaces, outlives every Binding and is never locked while a
// plugin runs.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"
#include "karvo-core/profiles/profiles.h"
#include "karvo-core/project/records/records.h"
#include "karvo-core/render/connections.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/run.h"

namespace karvo_core::run {

/// The secret connection-field names each plugin declared, by (project root,
/// role, plugin type). A failed description is remembered as none.
class DescribeCache {
 public:
  using Secrets = std::optional<std::vector<std::string>>;

  /// Outer none: never described; inner none: the plugin couldn't be described.
  std::optional<Secrets> find(const std::filesystem::path& root, profiles::Role role, const std::string& type) const;
  /// Replaces what another caller may have stored meanwhile.
  void store(const std::filesystem::path& root, profiles::Role role, const std::string& type, Secrets secrets);

 private:
  using Key = std::tuple<std::string, profiles::Role, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, Secrets> entries_;
};

/// What a ProfileConnections needs; copies, since templates may keep the view
/// after the Binding run that built it.
struct ConnectionSettings {
  profiles::Profiles profiles;
  /// The Binding's source profile name.
  std::optional<std::string> source;
  /// --target
  std::optional<std::string> target;
  std::filesystem::path root;
  std::vector<project::PluginRequirement> requirements;
  PluginLog log;
  /// Also carries the command's DescribeCache.
  PluginPlaces places;
  /// Where `env_var()` in connection values reads: the variables the entry point read.
  render::EnvLookup environment = environment::no_variables();
};

class ProfileConnections final : public render::Connections {
 public:
  explicit ProfileConnections(ConnectionSettings settings) : settings_(std::move(settings)) {}

  karvo::Result<render::Connection> source() override;
  karvo::Result<render::Connection> profile(const std::string& name, const std::optional<std::string>& role) override;
  karvo::Result<render::Connection> view(profiles::Role role, const std::string& name);

 private:
  DescribeCache::Secrets describe(profiles::Role role, const std::string& type);
  DescribeCache::Secrets ask_plugin(profiles::Role role, const std::string& type) const;

  ConnectionSettings settings_;
};

/// The target's values with every string holding `{{` or `{%` rendered in an
/// environment that offers `env_var()` alone; errors read "profiles.yml: {}".
karvo::Result<nlohmann::ordered_json> render_connection(const profiles::ProfileTarget& target,
                                                        const render::EnvLookup& environment);

/// Every string of `value` rendered by the Binding's renderer, whatever it
/// holds; keys and non-string scalars stay. Stops at the first error.
karvo::Result<nlohmann::ordered_json, render::RenderError> render_json(render::Renderer& renderer,
                                                                       const std::filesystem::path& name,
                                                                       const nlohmann::ordered_json& value);

}  // namespace karvo_core::run
