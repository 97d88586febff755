// Delivery: each rendered destination takes the Binding's output files,
// through the built-in local copy or a destination plugin started for it.
// Destinations run strictly one after another; one failing or being skipped
// never stops the next, and the output files always stay in the run folder.
#include <cassert>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using karvo_protocol::host::PluginProcess;
using karvo_protocol::msg::DeliveryFile;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLocalType = "local";

/// What one destination came to.
struct DestinationResult {
  std::string status;
  std::vector<std::string> locations;
  std::optional<std::string> error;
  std::optional<std::string> skip_note;
};

DestinationResult failed(std::string message) { return {"failed", {}, std::move(message), std::nullopt}; }

/// The type a record names when no target was chosen: the profile's default
/// target's, else its first target's by name; none without any target.
std::optional<std::string> fallback_type(const project::Project& project, const std::string& name) {
  auto found = project.profiles.destinations.find(name);
  if (found == project.profiles.destinations.end()) return std::nullopt;
  const profiles::Profile& profile = found->second;
  if (auto target = profile.targets.find(profile.target); target != profile.targets.end()) {
    return target->second.type;
  }
  if (profile.targets.empty()) return std::nullopt;
  return profile.targets.begin()->second.type;
}

/// One delivery file per output file; several files keep the destination's folder and their own names.
std::vector<DeliveryFile> delivery_files(const std::vector<OutputFile>& files, const std::optional<std::string>& path) {
  std::vector<DeliveryFile> list;
  for (const OutputFile& file : files) {
    DeliveryFile entry{file.path.string(), std::nullopt};
    if (path && files.size() == 1) {
      entry.remote_path = *path;
    } else if (path) {
      const auto cut = path->find_last_of("/\\");
      const std::string folder = cut == std::string::npos ? "" : path->substr(0, cut + 1);
      entry.remote_path = folder + file.path.filename().string();
    }
    list.push_back(std::move(entry));
  }
  return list;
}

void record_location(OutputFile& file, const std::string& location) {
  if (!file.location) file.location = location;
}

DestinationResult copy_locally(BindingRun& run, const RenderedDest& destination,
                               const std::vector<DeliveryFile>& deliveries) {
  if (!destination.options.empty()) {
    return failed(fmt::format("the local destination takes no options, but `{}` has `{}`; check the key's spelling",
                              destination.profile, destination.options.begin().key()));
  }
  DestinationResult result{"delivered", {}, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    const auto started = Clock::now();
    if (!deliveries[i].remote_path) return failed("the local destination needs `output.destination.path`");
    const fs::path target = run.project.root / *deliveries[i].remote_path;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return failed(fmt::format("can't create {}: {}", target.parent_path().string(), error.message()));
    fs::copy_file(deliveries[i].local_path, target, fs::copy_options::overwrite_existing, error);
    if (error) {
      return failed(fmt::format("delivery to {} failed: {}; the output is still in target/", target.string(),
                                error.message()));
    }
    run.ui.step(false, "Delivered", target.string(), Clock::now() - started);
    record_location(run.files[i], target.string());
    result.locations.push_back(target.string());
  }
  return result;
}

DestinationResult deliver_by_plugin(BindingRun& run, const RenderedDest& destination, const std::string& type,
                                    const Json& connection, const std::vector<DeliveryFile>& deliveries) {
  auto located = find_plugin(run.project, karvo_protocol::Kind::Destination, type, run.options.plugins);
  if (!located) return failed(plugins::text(located.error()));
  auto plugin = PluginProcess::start_for(located->executable, located->plugin, run.ui.plugin_log(), run.project.root,
                                         run.options.plugins.environment.launch);
  if (!plugin) return failed(text(plugin.error()));
  // Several files travel in one request only to a plugin that says it takes them.
  const bool together = deliveries.size() >= 2 && plugin->has("multi_file");
  const std::size_t group_size = together ? deliveries.size() : 1;
  DestinationResult result{"delivered", {}, std::nullopt, std::nullopt};
  for (std::size_t first = 0; first < deliveries.size(); first += group_size) {
    const auto started = Clock::now();
    std::vector<DeliveryFile> group(deliveries.begin() + first, deliveries.begin() + first + group_size);
    auto location = plugin->deliver_files(group, connection, destination.options);
    if (!location) {
      return failed(fmt::format("delivery through `{}` failed: {}; the output is still in target/", type,
                                text(location.error())));
    }
    run.ui.step(false, "Delivered", *location, Clock::now() - started);
    for (std::size_t i = first; i < first + group_size; ++i) record_location(run.files[i], *location);
    result.locations.push_back(std::move(*location));
  }
  PluginProcess::close(std::move(*plugin));
  return result;
}

DestinationResult deliver_one(BindingRun& run, const RenderedDest& destination) {
  const bool defined = run.project.profiles.destinations.contains(destination.profile);
  if (!defined && destination.profile != "local") {
    return failed(fmt::format("destination profile `{}` isn't in profiles.yml", destination.profile));
  }
  std::optional<DestTarget> chosen = run.dest_output(destination.profile);
  if (!chosen) {
    std::string note = BindingRun::skip_note(run.project, run.options, destination.profile);
    run.ui.step(true, "Kept", note, std::nullopt);
    return {"skipped", {}, std::nullopt, std::move(note)};
  }
  auto connection = render_connection(chosen->target, run.options.environment);
  if (!connection) return failed(std::move(connection).error());
  const std::vector<DeliveryFile> deliveries = delivery_files(run.files, destination.path);
  if (chosen->target.type == kLocalType) return copy_locally(run, destination, deliveries);
  return deliver_by_plugin(run, destination, chosen->target.type, *connection, deliveries);
}

Json delivery_record(const BindingRun& run, const RenderedDest& destination, const DestinationResult& result) {
  std::optional<DestTarget> chosen = run.dest_output(destination.profile);
  std::optional<std::string> type = chosen ? std::optional(chosen->target.type)
                                           : fallback_type(run.project, destination.profile);
  Json record = Json::object();
  record["profile"] = destination.profile;
  record["type"] = type ? Json(*type) : Json(nullptr);
  record["status"] = result.status;
  if (result.status == "delivered") record["location"] = fmt::format("{}", fmt::join(result.locations, ", "));
  if (result.error) record["error"] = *result.error;
  return record;
}

}  // namespace

karvo::Result<std::vector<RenderedDest>> BindingRun::render_destinations() {
  assert(renderer && "render_destinations needs the Binding's template environment");
  std::vector<RenderedDest> rendered;
  for (const project::Destination& destination : binding.output.destinations) {
    RenderedDest entry{destination.profile, Json::object(), std::nullopt};
    if (destination.path) {
      auto path = renderer->render(report.file, *destination.path);
      if (!path) return karvo::fail(fmt::format("output path: {}", path.error().text()));
      entry.path = std::move(*path);
    }
    for (auto it = destination.options.begin(); it != destination.options.end(); ++it) {
      auto value = render_json(*renderer, report.file, *it);
      if (!value) {
        return karvo::fail(fmt::format("destination `{}` option `{}`: {}", destination.profile, it.key(),
                                       value.error().text()));
      }
      entry.options[it.key()] = std::move(*value);
    }
    rendered.push_back(std::move(entry));
  }
  return rendered;
}

std::optional<DestTarget> BindingRun::dest_output(const std::string& profile) const {
  const auto& section = project.profiles.destinations;
  auto found = section.find(profile);
  if (found == section.end()) {
    if (profile == "local") return DestTarget{target, profiles::builtin_local()};
    return std::nullopt;
  }
  const std::string name = options.target.value_or(found->second.target);
  auto chosen = found->second.targets.find(name);
  if (chosen == found->second.targets.end()) return std::nullopt;
  return DestTarget{name, chosen->second};
}

karvo::Result<void> BindingRun::deliver() {
  if (binding.output.destinations.empty()) {
    note = "no destination declared; output stays in target/";
    ui.step(false, "Kept", fmt::format("no destination declared: output stays in {}", rel(project.root, run_dir)),
            std::nullopt);
    return {};
  }
  if (files.empty()) return {};
  std::vector<std::string> failures;
  std::vector<std::string> skip_notes;
  for (const RenderedDest& destination : destinations) {
    DestinationResult result = deliver_one(*this, destination);
    deliveries.push_back(delivery_record(*this, destination, result));
    if (result.error) failures.push_back(*result.error);
    if (result.skip_note) skip_notes.push_back(*result.skip_note);
  }
  const bool any_delivered =
      std::any_of(files.begin(), files.end(), [](const OutputFile& file) { return file.location.has_value(); });
  if (!any_delivered && !skip_notes.empty()) note = fmt::format("{}", fmt::join(skip_notes, "; "));
  if (failures.empty()) return {};
  if (failures.size() == 1 && destinations.size() == 1) return karvo::fail(failures.front());
  return karvo::fail(fmt::format("{} of {} destinations failed: {}", failures.size(), destinations.size(),
                                 fmt::join(failures, "; ")));
}

}  // namespace karvo_core::run
