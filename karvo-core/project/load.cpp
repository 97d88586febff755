// The load sequence. The order of the steps is fixed: each step may read what
// the earlier ones recorded (profiles before folders, folders before reports,
// every use before the profile and plugin checks).
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "karvo-core/packages/packages.h"
#include "karvo-core/project/loader.h"
#include "karvo-core/project/template_checks.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/schedule/schedule.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

// Turns a project folder into one Project record and a list of diagnostics. load() builds a
// Loader, lets run() work through its steps and then takes the diagnostics out of it. Until
// start_record(), run() can stop and return no project; from there on it always reaches the end,
// and problems show up only as diagnostics. The steps pass data to each other through the Loader's
// members, and each adds its part to `project_`, which run() finally moves out.
constexpr std::string_view kProjectFile = "karvo_project.yml";

// Without a variable reader every variable reads as unset, so a check never
// depends on the environment of whoever loads the project.
environment::Reader variable_reader(const Environment& environment) {
  // An empty std::function tests false and would throw std::bad_function_call if called, so
  // callers get a reader they can call either way.
  if (environment.variable) return environment.variable;
  return environment::no_variables();
}

}  // namespace

// `target_` is built from the member `root_`, not from the parameter, which has been moved from by
// then. This relies on `root_` being declared before `target_` in the class.
Loader::Loader(fs::path root, LoadOptions options)
    : root_(std::move(root)), options_(std::move(options)), target_{root_ / "target", target::Source::Default},
      target_rel_(fs::path("target")) {}

std::optional<Project> Loader::run() {
  std::error_code error;
  // The error_code overload doesn't throw: a path that can't be examined, or a folder with this
  // name, gives false and is reported as a missing file.
  if (!fs::is_regular_file(root_ / kProjectFile, error)) {
    diagnostics_.error("project-file-missing", std::string(kProjectFile), std::nullopt,
                       fmt::format("no {} found in {}", kProjectFile, slash(root_)));
    return std::nullopt;
  }
  auto file = yaml::YamlFile::load(root_ / kProjectFile, std::string(kProjectFile), diagnostics_);
  if (!file) return std::nullopt;
  project_file_ = std::make_shared<const yaml::YamlFile>(std::move(*file));
  // The target comes before the other keys, so a bad `target_path` ends the load with no report on
  // the rest of the file.
  if (!resolve_target(*project_file_)) return std::nullopt;
  if (!read_project_file(*project_file_)) return std::nullopt;
  // Copies what the two calls above left in `target_` and `format_options_yaml_`, so it can't move
  // ahead of them.
  start_record();
  discover();
  project_.macro_files = discovered_.macro_sql;
  project_.report_folders = discovered_.report_folders;
  project_.project_files = discovered_.project_files;
  resolve_packages();
  const auto location = profiles::locate(options_.profiles_dir, root_,
                                         {options_.environment.profiles_dir, options_.environment.home});
  project_.profiles = profiles::Profiles::load(location.dir, location.label, diagnostics_);
  read_folders(*project_file_);
  record_profile_uses();
  classify();
  read_set_files();
  index_sql();
  claim_queries();
  read_lookups();
  check_refs();
  merge_reports();
  resolve_bindings();
  add_unmanaged_reports();
  sort_reports();
  check_profiles();
  check_plugins();
  read_schedules();
  check_templates();
  check_output_templates();
  // `project_` is a member, so a plain return would copy it. The move leaves it emptied, so a
  // Loader is good for one run().
  return std::move(project_);
}

void Loader::start_record() {
  project_.root = root_;
  project_.target_path = target_.path;
  project_.target_source = target_.source;
  if (const yaml::Mapping* formats = format_options_yaml_.as_mapping()) {
    for (const yaml::Entry& entry : *formats) {
      // An entry whose key isn't a string is left out of the record without a diagnostic here.
      const std::string* name = entry.key.as_string();
      if (name == nullptr) continue;
      // The tag is dropped before the conversion: `xlsx: !t {sheet: a}` is stored as
      // `{"sheet":"a"}`.
      project_.format_options[*name] = yaml::yaml_map_to_json(entry.value.untagged());
    }
  }
}

void Loader::resolve_packages() {
  const auto declared = packages::declared(root_, diagnostics_);
  for (const packages::Package& resolved : packages::resolve(root_, declared, diagnostics_)) {
    Package package{resolved.name, resolved.dir.string(), {}};
    for (const auto& file : resolved.macros) package.macro_files.push_back(file.string());
    project_.packages.push_back(std::move(package));
  }
  // Runs after the loop because it reads the namespaces from the record, which must already hold
  // the packages.
  check_macro_namespaces(project_, diagnostics_);
}

void Loader::sort_reports() {
  // Stable, so reports with equal names keep the order in which they were added.
  std::stable_sort(project_.reports.begin(), project_.reports.end(),
                   [](const Report& a, const Report& b) { return a.name < b.name; });
}

void Loader::read_schedules() {
  const auto timezone = [this](const yaml::Value& value, const std::string& file, std::optional<std::uint32_t> line,
                               std::string_view label) { return timezone_value(value, file, line, label); };
  // The schedules must be in the record before apply() and check_paths(), since both get nothing
  // but the project to find them in.
  project_.schedules = schedule::read(schedule_files_, project_, timezone, diagnostics_);
  schedule::apply(project_);
  schedule::check_paths(project_,
                        schedule::template_path_renderer(options_.environment.now, variable_reader(options_.environment)),
                        diagnostics_);
}

void Loader::check_templates() {
  std::set<std::string> cli;
  // Just the names count here; a variable given twice on the command line ends up in the set once.
  for (const auto& [name, value] : options_.vars) cli.insert(name);
  // The `project::` is needed: inside this method the bare name finds the member function and
  // hides the free one.
  project::check_templates(project_, cli, variable_reader(options_.environment), diagnostics_);
}

LoadResult load(const fs::path& root, const LoadOptions& options) {
  Loader loader(root, options);
  LoadResult result;
  result.project = loader.run();
  // Taken after run() has finished, and also when it returned no project, as the diagnostics then
  // say why.
  result.diagnostics = std::move(loader.diagnostics());
  return result;
}

}  // namespace karvo_core::project
