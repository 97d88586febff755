// The load sequence. The order of the steps is fixed: each step may read what
// the earlier ones recorded (profiles before folders, folders before reports,
// every use before the profile and plugin checks).
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProjectFile = "karvo_project.yml";

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

Environment Environment::from_process() {
  Environment out{read_variable("KARVO_TARGET_PATH"), read_variable("KARVO_PROFILES_DIR"), std::nullopt};
  if (auto home = read_variable("HOME"); home && !home->empty()) out.home = fs::path(*home);
  return out;
}

Loader::Loader(fs::path root, LoadOptions options)
    : root_(std::move(root)), options_(std::move(options)), target_{root_ / "target", target::Source::Default},
      target_rel_(fs::path("target")) {}

std::optional<Project> Loader::run() {
  std::error_code error;
  if (!fs::is_regular_file(root_ / kProjectFile, error)) {
    diagnostics_.error("project-file-missing", std::string(kProjectFile), std::nullopt,
                       fmt::format("no {} found in {}", kProjectFile, slash(root_)));
    return std::nullopt;
  }
  auto file = yaml::YamlFile::load(root_ / kProjectFile, std::string(kProjectFile), diagnostics_);
  if (!file) return std::nullopt;
  project_file_ = std::make_shared<const yaml::YamlFile>(std::move(*file));
  if (!resolve_target(*project_file_)) return std::nullopt;
  if (!read_project_file(*project_file_)) return std::nullopt;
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
  return std::move(project_);
}

void Loader::start_record() {
  project_.root = root_;
  project_.target_path = target_.path;
  project_.target_source = target_.source;
  if (const yaml::Mapping* formats = format_options_yaml_.as_mapping()) {
    for (const yaml::Entry& entry : *formats) {
      const std::string* name = entry.key.as_string();
      if (name == nullptr) continue;
      project_.format_options[*name] = yaml::yaml_map_to_json(entry.value.untagged());
    }
  }
}

// TODO: packages::declared and packages::resolve (package management) fill
// `packages`, then the package names and `dispatch` search orders are checked.
void Loader::resolve_packages() {}

// TODO: Set files fill `sets` once report and Set reading exists.
void Loader::read_set_files() {}

// TODO: lookups::discover fills `lookups`, each lookup is read once to prove
// it readable, and a lookup named like a report `.sql` stem is reported.
void Loader::read_lookups() {}

// TODO: `ref()` calls in report and macro `.sql` files are checked.
void Loader::check_refs() {}

// TODO: report files are merged into reports and their `queries:` typed.
void Loader::merge_reports() {}

// TODO: Binding resolution adds each managed report with its Bindings.
void Loader::resolve_bindings() {}

// TODO: lone `.sql` files under reports/ become unmanaged reports.
void Loader::add_unmanaged_reports() {}

void Loader::sort_reports() {
  std::stable_sort(project_.reports.begin(), project_.reports.end(),
                   [](const Report& a, const Report& b) { return a.name < b.name; });
}

// TODO: the plugin check fills `plugins`, `plugin_uses` and `plugin_conflict`.
void Loader::check_plugins() {}

// TODO: schedule files fill `schedules` and are applied to Bindings.
void Loader::read_schedules() {}

// TODO: macros, queries, `ref()` targets and output texts are checked once templating exists.
void Loader::check_templates() {}

// TODO: spreadsheet template files of every Binding are checked for their sheets.
void Loader::check_output_templates() {}

LoadResult load(const fs::path& root, const LoadOptions& options) {
  Loader loader(root, options);
  LoadResult result;
  result.project = loader.run();
  result.diagnostics = std::move(loader.diagnostics());
  return result;
}

}  // namespace karvo_core::project
