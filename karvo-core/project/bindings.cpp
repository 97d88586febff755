// Binding resolution of managed reports: project, folder layers and report
// keys merged into the settings every Binding starts from, then one Binding
// per Set or a single one without. The base Binding is built silently: what
// it would report, the real Binding reports once.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/project/loader.h"
#include "karvo-core/project/output_blocks.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace {

// The single placeholder takes the place where the key was found. Any literal brace added to this
// text must be doubled, since it is read as a format string.
constexpr std::string_view kScheduleMoved =
    "{} is no longer supported; declare schedules in schedules.yml as named entries (`name`, "
    "`report:`/`select:`, "
    "`cron`/`every`/`rrule`, optional `vars`)";

}  // namespace

// `what` is the start of the sentence, such as "report `s`: `schedule`". fmt::runtime turns off
// the compile-time check, so a placeholder without an argument would show up as an exception when
// the message is built.
std::string schedule_moved_text(const std::string& what) {
  return fmt::format(fmt::runtime(kScheduleMoved), what);
}

// The project's default output has to be set before the loop, because layered_output() reads it
// for each report. The query lists are moved out of raw_reports_, so a second run would find them
// empty.
void Loader::resolve_bindings() {
  default_output_ = default_output_of(project_file_->value());
  for (auto& [raw, queries] : raw_reports_)
    project_.reports.push_back(resolve_managed(raw, std::move(queries)));
}

// Tags add up instead of overriding: folder tags root first, then the report's own, then
// duplicates go. With `[a]` at the root, `[b]` on the folder and `[b, c]` in the report the result
// is a, b, c.
std::vector<std::string> Loader::report_tags(const RawReport& raw,
                                             const std::vector<const FolderCfg*>& layers) {
  std::vector<std::string> tags;
  for (const FolderCfg* layer : layers)
    tags.insert(tags.end(), layer->tags.begin(), layer->tags.end());
  if (const KeyValue* own = raw.key("tags")) {
    const yaml::Sequence* items = own->value.untagged().as_sequence();
    // One item that isn't a string spoils the list: `[x, 1]` is reported and `x` is dropped with
    // it, while the folder tags stay.
    auto texts = items == nullptr ? std::nullopt : string_list(*items);
    if (texts) {
      tags.insert(tags.end(), texts->begin(), texts->end());
    } else {
      diagnostics_.error("invalid-field", own->path(), own->line("tags"),
                         fmt::format("report `{}`: `tags` must be a list of strings", raw.name));
    }
  }
  dedup(tags);
  return tags;
}

// The built-in block, the project's `default_output` and every folder layer's
// `+output`, root first; the texts of failed merges are collected.
yaml::Mapping Loader::layered_output(const std::vector<const FolderCfg*>& layers,
                                     std::vector<std::string>& errors) {
  yaml::Mapping block = builtin_output();
  // A failed merge doesn't stop the later layers; its text is kept for the caller, which knows the
  // report to name.
  const auto merge = [&](const yaml::Mapping& overlay) {
    if (auto error = merge_output(block, overlay)) errors.push_back(std::move(*error));
  };
  if (default_output_) merge(*default_output_);
  for (const FolderCfg* layer : layers) {
    // A `+output` that isn't a map is passed over here without a message.
    const yaml::Mapping* overlay = layer->output ? layer->output->untagged().as_mapping() : nullptr;
    if (overlay != nullptr) merge(*overlay);
  }
  return block;
}

// The nearest setting wins: the report, then the deepest folder that has one, then the project
// default. The result can still be empty; finish_binding() reports that, once a Binding really
// needs a profile.
std::optional<std::string> Loader::base_profile(const RawReport& raw,
                                                const std::vector<const FolderCfg*>& layers) {
  std::optional<std::string> profile;
  if (const KeyValue* own = raw.key("profile")) {
    if (const std::string* text = own->value.untagged().as_string()) {
      // The use is recorded here with its file and line, since finish_binding() sees just the
      // resolved name and records it without a place.
      usage_.source(*text, own->path(), own->line("profile"));
      profile = *text;
    } else {
      diagnostics_.error("invalid-field", own->path(), own->line("profile"),
                         fmt::format("report `{}`: `profile` must be a string", raw.name));
    }
  }
  // Layers are ordered root first, so walking them backwards meets the deepest folder first. A
  // report `profile` of the wrong kind has left the value unset and falls through to the folders
  // too.
  for (auto layer = layers.rbegin(); !profile && layer != layers.rend(); ++layer) {
    if ((*layer)->profile) profile = (*layer)->profile->first;
  }
  return profile ? profile : project_.default_profile;
}

// Same precedence as base_profile(). When timezone_value() gives nothing for the report's own key,
// the folders and then the project are asked.
std::optional<std::string> Loader::report_timezone(const RawReport& raw,
                                                   const std::vector<const FolderCfg*>& layers) {
  std::optional<std::string> zone;
  if (const KeyValue* own = raw.key("timezone")) {
    zone = timezone_value(own->value, own->path(), own->line("timezone"),
                          fmt::format("report `{}`: `timezone`", raw.name));
  }
  for (auto layer = layers.rbegin(); !zone && layer != layers.rend(); ++layer)
    zone = (*layer)->timezone;
  return zone ? zone : project_.timezone;
}

// Later layers replace single keys, not the whole map, and a replaced key keeps its position.
// Project `{shared: project, p: 1}` under report `{r: report, shared: report}` gives `{shared:
// report, p: 1, r: report}`.
nlohmann::ordered_json Loader::report_vars(const RawReport& raw,
                                           const std::vector<const FolderCfg*>& layers) {
  nlohmann::ordered_json vars = project_.vars;
  for (const FolderCfg* layer : layers) {
    if (layer->vars) lay_over(vars, yaml::yaml_map_to_json(*layer->vars));
  }
  if (const KeyValue* own = raw.key("vars")) {
    if (own->value.untagged().as_mapping() != nullptr) {
      lay_over(vars, yaml::yaml_map_to_json(own->value));
    } else {
      diagnostics_.error("invalid-field", own->path(), own->line("vars"),
                         fmt::format("report `{}`: `vars` must be a map", raw.name));
    }
  }
  return vars;
}

yaml::Mapping Loader::report_output(const RawReport& raw,
                                    const std::vector<const FolderCfg*>& layers) {
  std::vector<std::string> errors;
  yaml::Mapping block = layered_output(layers, errors);
  // These errors come from folder or project settings, so they have no line in the report file;
  // they carry the report's name instead, and each report that inherits the bad layer repeats
  // them.
  for (const std::string& error : errors) {
    diagnostics_.error("invalid-field", raw.file->path(), std::nullopt,
                       fmt::format("report `{}`: folder config: {}", raw.name, error));
  }
  const KeyValue* own = raw.key("output");
  if (own == nullptr) return block;
  if (const yaml::Mapping* overlay = own->value.untagged().as_mapping()) {
    // The report's own block is merged last so that it overrides the folder layers.
    if (auto error = merge_output(block, *overlay)) {
      diagnostics_.error("invalid-field", own->path(), own->line("output"),
                         fmt::format("report `{}`: {}", raw.name, *error));
    }
  } else {
    diagnostics_.error("invalid-field", own->path(), own->line("output"),
                       fmt::format("report `{}`: `output` must be a map", raw.name));
  }
  return block;
}

// The steps up to the schedule check fill the report and the BindingBase that its Bindings share.
// Errors are reported without stopping, so a bad key still yields a Report.
Report Loader::resolve_managed(const RawReport& raw, std::vector<QueryEntry> queries) {
  const auto layers = folder_layers(folders_, raw.folder);
  Report report;
  report.name = raw.name;
  report.managed = true;
  report.file = slash(raw.file->path());
  report.folder = raw.folder;
  report.tags = report_tags(raw, layers);
  const KeyValue* sets = raw.key("sets");
  // The presence of the key counts, not its content: `sets: []` gives a report with `has_sets`
  // true and no Bindings.
  report.has_sets = sets != nullptr;
  if (sets != nullptr && raw.key("profile") != nullptr) {
    diagnostics_.error(
        "profile-and-sets", sets->path(), sets->line("sets"),
        fmt::format("report `{}` declares both `profile:` and `sets:`; use one or the other",
                    raw.name));
  }
  BindingBase base;
  base.profile = base_profile(raw, layers);
  report.timezone = report_timezone(raw, layers);
  base.vars = report_vars(raw, layers);
  base.output = report_output(raw, layers);
  if (const KeyValue* schedule = raw.key("schedule")) {
    diagnostics_.error("schedule-moved", schedule->path(), schedule->line("schedule"),
                       schedule_moved_text(fmt::format("report `{}`: `schedule`", raw.name)));
  }
  // A `default_set` that isn't a string is ignored without a message. The value must be stored
  // before add_bindings(), which checks it.
  const KeyValue* default_set = raw.key("default_set");
  if (default_set != nullptr && default_set->value.untagged().as_string() != nullptr) {
    report.default_set = *default_set->value.untagged().as_string();
  }
  report.base_binding = silent_binding(raw.name, base, queries, report.file);
  add_bindings(report, raw, sets, base, queries);
  // The list is moved last, because both the silent Binding and the real ones are built from it.
  report.queries = std::move(queries);
  return report;
}

// The Binding without a Set, built with a scratch list and usage record so
// that nothing about it is ever reported or recorded.
Binding Loader::silent_binding(const std::string& report, const BindingBase& base,
                               const std::vector<QueryEntry>& queries, const std::string& file) {
  // finish_binding() reports into the member list but takes the usage record as an argument, so
  // the list has to be swapped out and the record replaced. The second swap restores the errors
  // collected so far; those of this Binding are dropped with `set_aside`.
  diag::Diagnostics set_aside;
  std::swap(set_aside, diagnostics_);
  Usage scratch;
  Binding binding =
      finish_binding(report, std::nullopt, base, std::nullopt, queries, file, scratch);
  std::swap(set_aside, diagnostics_);
  return binding;
}

void Loader::add_bindings(Report& report, const RawReport& raw, const KeyValue* sets,
                          const BindingBase& base, const std::vector<QueryEntry>& queries) {
  const KeyValue* default_set = raw.key("default_set");
  if (sets == nullptr) {
    // `report.default_set` is filled just from the `default_set` key, so `default_set` can't be
    // null inside this branch or the one further down.
    if (report.default_set) {
      diagnostics_.error("unknown-default-set", default_set->path(),
                         default_set->line("default_set"),
                         fmt::format("report `{}`: `default_set` needs a `sets:` list", raw.name));
    }
    report.bindings.push_back(
        finish_binding(raw.name, std::nullopt, base, std::nullopt, queries, report.file, usage_));
    return;
  }
  report.bindings = resolve_sets(raw.name, *sets, base, queries, usage_);
  // The check looks at the resolved Bindings, not at the YAML list. A Set that was refused, such
  // as an undeclared `zz`, therefore also makes `default_set: zz` an error.
  if (report.default_set && report.binding(*report.default_set) == nullptr) {
    diagnostics_.error(
        "unknown-default-set", default_set->path(), default_set->line("default_set"),
        fmt::format("report `{}`: `default_set` `{}` isn't one of the report's `sets:`", raw.name,
                    *report.default_set));
  }
}

// Takes the queries by value, so tab names set here change this Binding's copy and not the
// report's list or another Set's.
Binding Loader::finish_binding(const std::string& report, const std::optional<std::string>& set,
                               const BindingBase& base,
                               const std::optional<yaml::Mapping>& tab_names,
                               std::vector<QueryEntry> queries, const std::string& file,
                               Usage& usage) {
  const std::string label = binding_label(report, set);
  // The conditional yields a Mapping by value, and the loop keeps that copy alive until it ends;
  // without tab names it runs over an empty one.
  for (const yaml::Entry& pair : tab_names ? *tab_names : yaml::Mapping()) {
    const std::string* key = pair.key.untagged().as_string();
    if (key == nullptr) continue;
    // Stops at the first match, so of a query listed twice, as in `[b, a, b]`, the first entry
    // gets the tab name. That name replaces one already set on the entry.
    const auto entry = std::find_if(queries.begin(), queries.end(),
                                    [&](const QueryEntry& query) { return query.query == *key; });
    if (entry == queries.end()) {
      diagnostics_.error(
          "unknown-query", file, std::nullopt,
          fmt::format("{}: `tab_names` names `{}`, which isn't one of this Binding's queries",
                      label, *key));
    } else if (const std::string* text = pair.value.as_string()) {
      entry->tab_name = *text;
    } else {
      diagnostics_.error("invalid-field", file, std::nullopt,
                         fmt::format("{}: {}", label, tab_name_list_text(*key)));
    }
  }
  Binding binding;
  // Must stay after the tab names are applied and before `queries` is moved into the Binding, as
  // it reads the list.
  binding.output = typed_output(label, file, base.output, queries, usage);
  // A missing profile is an error, but the Binding is still returned with an empty `profile`.
  if (!base.profile) {
    diagnostics_.error(
        "no-source-profile", file, std::nullopt,
        fmt::format(
            "{} has no source profile: declare `profile:` (report, Set or folder `+profile`) "
            "or `default_profile` in karvo_project.yml",
            label));
  } else {
    usage.source(*base.profile, std::nullopt, std::nullopt);
  }
  binding.vars = base.vars;
  binding.queries = std::move(queries);
  binding.set = set;
  binding.profile = base.profile;
  return binding;
}

}  // namespace karvo_core::project
