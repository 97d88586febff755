// Delivery: each rendered destination takes the Binding's output files,
// through the built-in local copy or a destination plugin started for it.
// Destinations run strictly one after another; one failing or being skipped
// never stops the next, and the output files always stay in the run folder.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "karvo-core/plugins/declaration.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/local_copy.h"
#include "karvo-core/run/rel.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using karvo_protocol::host::PluginProcess;
using karvo_protocol::msg::DeliveryFile;
using Clock = std::chrono::steady_clock;

// Matched against the chosen target's type, not the profile's name, so a profile of another name
// whose target has this type is also copied locally.
constexpr std::string_view kLocalType = "local";

/// What delivering reads besides the destination and the files.
struct Context {
  // References into the running BindingRun; `deliver` builds one Context for its whole loop, and
  // it must not outlive that call.
  const project::Project& project;
  const RunOptions& options;
  Ui& ui;
};

/// What one destination came to.
struct DestinationResult {
  // Starts as Delivered, so a path that neither fails nor skips reports success without setting
  // anything.
  DeliveryStatus status = DeliveryStatus::Delivered;
  // One entry per completed delivery step: a plugin that takes three files in one request adds one
  // location here but fills three slots of `reached`.
  std::vector<std::string> locations;
  std::optional<std::string> error;
  std::optional<std::string> skip_note;
  /// By output file: where this destination delivered it, if it did; kept
  /// for the files that made it before a failure.
  std::vector<std::optional<std::string>> reached;

  // Callable on an rvalue alone: it moves the whole result out, keeping the `reached` and
  // `locations` gathered before the failure. The caller's object must not be read afterwards.
  DestinationResult fail(std::string message) && {
    status = DeliveryStatus::Failed;
    error = std::move(message);
    return std::move(*this);
  }
};

// For failures before the first file is tried: `reached` stays empty, and `deliver`, which loops
// over its size, then leaves every file's location as it was.
DestinationResult failed(std::string message) { return DestinationResult{}.fail(std::move(message)); }

/// The type a record names when no target was chosen: the profile's default
/// target's, else its first target's by name; none without any target.
std::optional<std::string> fallback_type(const project::Project& project, const std::string& name) {
  // With `--target prod` and a profile that has just `dev`, no target is chosen and the
  // destination is skipped, yet its record still shows the type of `dev`.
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
    // Without a destination path `remote_path` stays none for every file; the local copy refuses
    // that, while a plugin is handed the entry as it is.
    DeliveryFile entry{file.path.string(), std::nullopt};
    // A lone file takes the path whole, so its last part renames the file: `out/report.csv` is the
    // delivered name whatever the run folder calls it.
    if (path && files.size() == 1) {
      entry.remote_path = *path;
    } else if (path) {
      // The cut keeps the separator: with `out/report.csv`, files `a.csv` and `b.csv` go to
      // `out/a.csv` and `out/b.csv`. A path without a separator gives an empty folder, leaving the
      // bare file names.
      const auto cut = path->find_last_of("/\\");
      const std::string folder = cut == std::string::npos ? "" : path->substr(0, cut + 1);
      entry.remote_path = folder + file.path.filename().string();
    }
    list.push_back(std::move(entry));
  }
  return list;
}

DestinationResult copy_locally(const Context& context, const RenderedDest& destination,
                               const std::vector<DeliveryFile>& deliveries) {
  // Checked before anything is copied, so a misspelled key stops the delivery instead of being
  // ignored. The message names just the first key.
  if (!destination.options.empty()) {
    return failed(fmt::format("the local destination takes no options, but `{}` has `{}`; check the key's spelling",
                              destination.profile, destination.options.begin().key()));
  }
  DestinationResult result;
  // Sized up front so that index `i` means the same file here and in `deliver`; files after a
  // failure keep none.
  result.reached.resize(deliveries.size());
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    const auto started = Clock::now();
    // `delivery_files` sets the remote path for all files or for none, so this fails on the first
    // file, before a copy is made.
    if (!deliveries[i].remote_path) {
      return std::move(result).fail("the local destination needs `output.destination.path`");
    }
    // A relative path lands under the project root; an absolute one replaces the root, as
    // `operator/` of std::filesystem does.
    const fs::path target = context.project.root / *deliveries[i].remote_path;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // The error code decides, not the return value: `create_directories` also returns false when
    // the folder already exists.
    if (error) {
      return std::move(result).fail(
          fmt::format("can't create {}: {}", target.parent_path().string(), error.message()));
    }
    if (auto copied = copy_atomically(deliveries[i].local_path, target); !copied) {
      return std::move(result).fail(fmt::format("delivery to {} failed: {}; the output is still in target/",
                                                target.string(), copied.error()));
    }
    context.ui.step(false, "Delivered", target.string(), Clock::now() - started);
    result.reached[i] = target.string();
    result.locations.push_back(target.string());
  }
  return result;
}

// Runs one plugin process for this destination, started after the lookup and reused for all its
// requests. The first failed request ends the delivery; what earlier requests delivered stays in
// the result.
DestinationResult deliver_by_plugin(const Context& context, const RenderedDest& destination, const std::string& type,
                                    const Json& connection, const std::vector<DeliveryFile>& deliveries) {
  auto located = plugins::find_plugin(context.project, karvo_protocol::Kind::Destination, type,
                                       context.options.plugins.environment, *context.options.plugins.cache);
  if (!located) return failed(plugins::text(located.error()));
  auto plugin = PluginProcess::start_for(located->executable, located->plugin, context.ui.plugin_log(),
                                         context.project.root, context.options.plugins.environment.launch);
  if (!plugin) return failed(text(plugin.error()));
  // Several files travel in one request only to a plugin that says it takes them.
  const bool together = deliveries.size() >= 2 && plugin->has("multi_file");
  // Three files make one request of three with `multi_file`, else three requests of one. Being
  // either 1 or the full count, the size always divides the files evenly, so the slice below never
  // runs past the end.
  const std::size_t group_size = together ? deliveries.size() : 1;
  DestinationResult result;
  result.reached.resize(deliveries.size());
  for (std::size_t first = 0; first < deliveries.size(); first += group_size) {
    const auto started = Clock::now();
    std::vector<DeliveryFile> group(deliveries.begin() + first, deliveries.begin() + first + group_size);
    auto location = plugin->deliver_files(group, connection, destination.options);
    if (!location) {
      return std::move(result).fail(fmt::format("delivery through `{}` failed: {}; the output is still in target/",
                                                type, text(location.error())));
    }
    context.ui.step(false, "Delivered", *location, Clock::now() - started);
    // Every file of the group gets the one location the plugin returned. This must precede the
    // next line, which moves the string away.
    for (std::size_t i = first; i < first + group_size; ++i) result.reached[i] = *location;
    result.locations.push_back(std::move(*location));
  }
  PluginProcess::close(std::move(*plugin));
  return result;
}

DestinationResult deliver_one(const Context& context, const RenderedDest& destination,
                              const std::optional<DestTarget>& chosen, const std::vector<OutputFile>& files) {
  const bool defined = context.project.profiles.destinations.contains(destination.profile);
  // A name missing from profiles.yml is a failure, while a known profile lacking the wanted target
  // is skipped below. `local` needs no entry, because `dest_output` supplies a built-in target for
  // it.
  if (!defined && destination.profile != "local") {
    return failed(fmt::format("destination profile `{}` isn't in profiles.yml", destination.profile));
  }
  if (!chosen) {
    DestinationResult skipped;
    skipped.status = DeliveryStatus::Skipped;
    skipped.skip_note = BindingRun::skip_note(context.project, context.options, destination.profile);
    context.ui.step(true, "Kept", *skipped.skip_note, std::nullopt);
    return skipped;
  }
  // Rendered only once a target is chosen, so a skipped destination can't fail over a variable it
  // would have read. A local target is rendered too, and an error there fails it although the copy
  // doesn't use the values.
  auto connection = render_connection(chosen->target, context.options.environment);
  if (!connection) return failed(std::move(connection).error());
  const std::vector<DeliveryFile> deliveries = delivery_files(files, destination.path);
  if (chosen->target.type == kLocalType) return copy_locally(context, destination, deliveries);
  return deliver_by_plugin(context, destination, chosen->target.type, *connection, deliveries);
}

DeliveryRecord delivery_record(const project::Project& project, const RenderedDest& destination,
                               const std::optional<DestTarget>& chosen, const DestinationResult& result) {
  DeliveryRecord record;
  record.profile = destination.profile;
  record.type = chosen ? std::optional(chosen->target.type) : fallback_type(project, destination.profile);
  record.status = result.status;
  // A destination that failed midway records its error without a location; the files it did reach
  // still carry theirs in `Delivered::files`.
  if (result.status == DeliveryStatus::Delivered) {
    record.location = fmt::format("{}", fmt::join(result.locations, ", "));
  }
  record.error = result.error;
  return record;
}

}  // namespace

std::string_view status_text(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::Delivered:
      return "delivered";
    case DeliveryStatus::Skipped:
      return "skipped";
    case DeliveryStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; without it, running off the end would be
  // undefined behaviour.
  return "failed";
}

Json to_json(const DeliveryRecord& record) {
  Json json = Json::object();
  // Keys appear in the order they are set, as `ordered_json` keeps it. An unknown type is written
  // as null, whereas `location` and `error` are left out when absent.
  json["profile"] = record.profile;
  json["type"] = record.type ? Json(*record.type) : Json(nullptr);
  json["status"] = status_text(record.status);
  if (record.location) json["location"] = *record.location;
  if (record.error) json["error"] = *record.error;
  return json;
}

// All or nothing: the first path or option that fails to render discards the entries already
// built. Entries keep the declared order, and profile names and option keys are copied unrendered.
karvo::Result<std::vector<RenderedDest>> BindingRun::render_destinations(render::Renderer& renderer) const {
  std::vector<RenderedDest> rendered;
  for (const project::Destination& destination : binding_.output.destinations) {
    RenderedDest entry{destination.profile, Json::object(), std::nullopt};
    if (destination.path) {
      auto path = renderer.render(report_.file, *destination.path);
      if (!path) return karvo::fail(fmt::format("output path: {}", path.error().text()));
      entry.path = std::move(*path);
    }
    // An explicit iterator, since a range-for over a JSON object yields values without their keys.
    for (auto it = destination.options.begin(); it != destination.options.end(); ++it) {
      auto value = render_json(renderer, report_.file, *it);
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
  const auto& section = project_.profiles.destinations;
  auto found = section.find(profile);
  if (found == section.end()) {
    // Reached only when profiles.yml has no `local` destination, so a profile defined under that
    // name wins over the built-in.
    if (profile == "local") return DestTarget{target_, profiles::builtin_local()};
    return std::nullopt;
  }
  // `--target` replaces the profile's default with no way back: if the profile lacks that target
  // the answer is none, even when its default exists.
  const std::string name = options_.target.value_or(found->second.target);
  auto chosen = found->second.targets.find(name);
  if (chosen == found->second.targets.end()) return std::nullopt;
  return DestTarget{name, chosen->second};
}

Delivered BindingRun::deliver(const std::vector<RenderedDest>& destinations, std::vector<OutputFile> files) const {
  Delivered delivered;
  if (binding_.output.destinations.empty()) {
    delivered.files = std::move(files);
    delivered.note = "no destination declared; output stays in target/";
    ui_.step(false, "Kept", fmt::format("no destination declared: output stays in {}", rel(project_.root, run_dir_)),
             std::nullopt);
    return delivered;
  }
  delivered.files = std::move(files);
  // Without output files no destination is tried and no record is made.
  if (delivered.files.empty()) return delivered;
  const Context context{project_, options_, ui_};
  std::vector<std::string> failures;
  std::vector<std::string> skip_notes;
  for (const RenderedDest& destination : destinations) {
    const std::optional<DestTarget> chosen = dest_output(destination.profile);
    DestinationResult result = deliver_one(context, destination, chosen, delivered.files);
    // The first location a file reaches stays its location.
    for (std::size_t i = 0; i < result.reached.size(); ++i) {
      // If the first destination delivers file 1 and fails on file 2, and the second delivers
      // both, file 1 keeps the first's location and file 2 takes the second's.
      if (result.reached[i] && !delivered.files[i].location) delivered.files[i].location = result.reached[i];
    }
    delivered.records.push_back(delivery_record(project_, destination, chosen, result));
    if (result.error) failures.push_back(*result.error);
    if (result.skip_note) skip_notes.push_back(*result.skip_note);
  }
  const bool any_delivered = std::any_of(delivered.files.begin(), delivered.files.end(),
                                         [](const OutputFile& file) { return file.location.has_value(); });
  // The skip notes become the overall note only when no file got anywhere; one delivered file is
  // enough to leave it unset.
  if (!any_delivered && !skip_notes.empty()) delivered.note = fmt::format("{}", fmt::join(skip_notes, "; "));
  if (failures.empty()) return delivered;
  // A sole destination's error is passed on unchanged. Otherwise the count covers skipped
  // destinations too: one failed, one skipped and one delivered reads "1 of 3 destinations
  // failed".
  if (failures.size() == 1 && destinations.size() == 1) {
    delivered.error = failures.front();
  } else {
    delivered.error = fmt::format("{} of {} destinations failed: {}", failures.size(), destinations.size(),
                                  fmt::join(failures, "; "));
  }
  return delivered;
}

}  // namespace karvo_core::run
