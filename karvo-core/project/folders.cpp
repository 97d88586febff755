// The `reports:` tree of karvo_project.yml: keys without `+` name sub-folders,
// keys with `+` are settings of the node that holds them.
#include "karvo-core/project/folders.h"

#include <algorithm>

#include <fmt/format.h>

#include "karvo-core/project/loader.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::project {
namespace {

constexpr std::string_view kProjectFile = "karvo_project.yml";

// A node still to be read. The line is that of its key and serves as the place for errors about
// the node as a whole.
struct Pending {
  Segments segments;
  yaml::Value value;
  std::optional<std::uint32_t> line;
};

}  // namespace

// Drops the first component without looking at its name, so callers must pass a path that starts
// with the reports folder: `reports/a/b` gives `a`, `b`.
Segments folder_segments(const std::filesystem::path& path) {
  Segments out;
  bool first = true;
  for (const auto& part : path) {
    if (first) {
      first = false;
      continue;
    }
    // A trailing slash makes path iteration yield an empty last component, which is no folder.
    if (part.empty()) continue;
    out.push_back(karvo_text::lossy_utf8(part.native()));
  }
  return out;
}

std::vector<const FolderCfg*> folder_layers(const FolderConfigs& configs, const Segments& segments) {
  std::vector<const FolderCfg*> out;
  // The bound is inclusive so that both the empty prefix and the full path are looked up: `a`, `b`
  // tries the root, `a`, then `a`, `b`. The returned pointers refer into `configs` and are good
  // only while those entries exist.
  for (size_t i = 0; i <= segments.size(); ++i) {
    const Segments prefix(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(i));
    const auto found = configs.find(prefix);
    if (found != configs.end()) out.push_back(&found->second);
  }
  return out;
}

std::string dotted(const Segments& segments) {
  std::string out;
  for (const std::string& segment : segments) {
    if (!out.empty()) out += ".";
    out += segment;
  }
  return out;
}

void Loader::read_folders(const yaml::YamlFile& file) {
  const yaml::Mapping* top = file.value().untagged().as_mapping();
  const yaml::Value* reports = top == nullptr ? nullptr : yaml::find(*top, "reports");
  if (reports == nullptr) return;
  // An explicit stack replaces recursion. The last child pushed is read first, so siblings are
  // handled in the reverse of their written order, and a node's own settings are read before those
  // of its children.
  std::vector<Pending> stack;
  stack.push_back(Pending{{}, *reports, file.line_of("reports")});
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    const yaml::Mapping* node = item.value.untagged().as_mapping();
    // A key with no value is null, not an empty map, so a bare `finance:` is an error too. Its
    // siblings are still read.
    if (node == nullptr) {
      diagnostics_.error("invalid-folder-config", std::string(kProjectFile), item.line,
                         fmt::format("folder config for `{}` must be a map", dotted(item.segments)));
      continue;
    }
    for (const yaml::Entry& entry : *node) {
      const std::string* key = entry.key.as_string();
      // Settings are left for read_folder_node, which goes over the same entries and picks out the
      // keys with `+`.
      if (key == nullptr || (!key->empty() && key->front() == '+')) continue;
      Segments child = item.segments;
      child.push_back(*key);
      stack.push_back(Pending{std::move(child), entry.value, file.line_of(*key, item.line)});
    }
    read_folder_node(file, item.segments, *node, item.line);
  }
}

void Loader::read_folder_node(const yaml::YamlFile& file, const Segments& segments, const yaml::Mapping& node,
                              std::optional<std::uint32_t> node_line) {
  FolderCfg config;
  bool has_settings = false;
  for (const yaml::Entry& entry : node) {
    const std::string* key = entry.key.as_string();
    if (key == nullptr || key->empty() || key->front() != '+') continue;
    has_settings = true;
    read_folder_setting(segments, *key, entry.value, file.line_of(*key, node_line), config);
  }
  // A node that only groups sub-folders stores no layer and needs no matching folder, so a bare
  // parent such as `finance` above `monthly` raises no warning.
  if (!has_settings) return;
  const auto& known = discovered_.report_folders;
  // discover() must have run, or every folder would look unknown. The root is exempt because its
  // empty segments are never in the list.
  if (!segments.empty() && std::find(known.begin(), known.end(), segments) == known.end()) {
    diagnostics_.warning("unknown-folder", std::string(kProjectFile), node_line,
                         fmt::format("folder config for `{}` matches no folder under reports/", dotted(segments)));
  }
  // Reached even after the warning or an invalid setting, so whatever could be read is kept.
  folders_[segments] = std::move(config);
}

// An invalid setting is reported and left unset; the node's other settings stand.
void Loader::read_folder_setting(const Segments& segments, const std::string& key, const yaml::Value& value,
                                 std::optional<std::uint32_t> line, FolderCfg& config) {
  const std::string project_file(kProjectFile);
  // Returns nothing, which lets the checks below report and leave the function in one statement,
  // before `config` is touched.
  const auto invalid = [&](std::string_view expected) {
    diagnostics_.error("invalid-field", project_file, line, fmt::format("`{}` must be {}", key, expected));
  };
  if (key == "+tags") {
    // A value that isn't a list and a list such as `[1]` both end as nullopt and share one
    // message.
    auto tags = value.as_sequence() ? string_list(*value.as_sequence()) : std::nullopt;
    if (!tags) return invalid("a list of strings");
    config.tags = std::move(*tags);
  } else if (key == "+vars" || key == "+output") {
    // Only the outer shape is checked; the contents are stored as YAML.
    if (value.as_mapping() == nullptr) return invalid("a map");
    (key == "+vars" ? config.vars : config.output) = value;
  } else if (key == "+profile") {
    if (value.as_string() == nullptr) return invalid("a string");
    // The line is kept so that record_profile_uses() can give the place of the `+profile` key.
    config.profile = std::make_pair(*value.as_string(), line);
  } else if (key == "+timezone") {
    config.timezone = timezone_value(value, project_file, line, "`+timezone`");
  } else if (key == "+schedule") {
    diagnostics_.error(
        "schedule-moved", project_file, line,
        fmt::format("folder `{}`: `+schedule` is no longer supported; declare schedules in schedules.yml as named "
                    "entries (`name`, `report:`/`select:`, `cron`/`every`/`rrule`, optional `vars`)",
                    dotted(segments)));
  } else {
    diagnostics_.error("unknown-key", project_file, line,
                       fmt::format("unknown folder config `{}`; folder config keys are +tags, +output, +profile, "
                                   "+schedule, +vars, +timezone",
                                   key));
  }
}

// Must follow read_folders(), which fills `folders_`. The default profile is recorded first, then
// the folders in segment order, an outer folder before those inside it.
void Loader::record_profile_uses() {
  if (project_.default_profile) {
    usage_.source(*project_.default_profile, std::string(kProjectFile), project_file_->line_of("default_profile"));
  }
  for (const auto& [segments, config] : folders_) {
    if (config.profile) usage_.source(config.profile->first, std::string(kProjectFile), config.profile->second);
  }
}

}  // namespace karvo_core::project
