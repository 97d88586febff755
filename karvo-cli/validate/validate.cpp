// Implementation details: one Diagnostics list runs from the load to the
// output; every check appends to it and none stops the command. "has errors"
// is taken once, after the compile run, and decides both the summary and the
// exit status.

#include "karvo-cli/validate/validate.h"

#include <fmt/format.h>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/output/run_ui.h"
#include "karvo-cli/plugins/project_sync.h"
#include "karvo-cli/validate/collect.h"
#include "karvo-core/manager/sync.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/options/options.h"
#include "karvo-core/plugins/declaration.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/slash.h"

namespace karvo::validate {
namespace {

namespace run = karvo_core::run;
namespace project = karvo_core::project;
using Json = nlohmann::ordered_json;

// What the offline checks produced, kept for the output.
struct Findings {
  // None when the load gave no project; the plugin checks, the compile run and the live run are
  // then skipped.
  std::optional<project::Project> project;
  // Collected right after the load, so it reflects the load's diagnostics and not those of later
  // checks. It goes into both the written manifest and the JSON output.
  karvo_core::manifest::ReportErrors report_errors;
  karvo_core::diag::Diagnostics diagnostics;
  // Stays empty when errors kept the compile run from starting.
  std::vector<run::BindingPlan> plans;
};

// Starts with its own comma so it can follow the report's name directly; without a Set the message
// closes up with no gap.
std::string set_part(const std::optional<std::string>& set) {
  return set ? fmt::format(", Set `{}`", *set) : std::string();
}

// Recognises by its text an error that comes from querying while rendering, for example
// "`columns('orders')` failed: ...". The match depends on the exact wording of those messages: if
// it changes, classify reports them as compile errors and validation fails.
bool needs_run(const std::string& error) {
  if (error.find("run_query() failed:") != std::string::npos) return true;
  return error.find("`columns('") != std::string::npos && error.find("')` failed:") != std::string::npos;
}

// Options common to the compile run and the live run, so both see the same selection, variables,
// date and plugins. The callers add set and either dry_run or live.
run::RunOptions shared_options(const cli::ValidateArgs& args, const steps::Session& session) {
  run::RunOptions options;
  options.selector = cli::joined_selector(args.selector, args.select);
  options.target = args.project.target;
  for (const auto& [name, value] : args.project.vars) options.vars[name] = value;
  options.run_date = steps::run_date(session.environment);
  options.timezone = steps::run_timezone(args.project, session.environment);
  options.plugins = steps::plugin_places(session.environment);
  options.environment = session.environment.variables.reader();
  return options;
}

// Runs the checks that need a loaded project; findings.project must be set, which check_offline
// ensures by returning early without one.
void check_plugins(const cli::ValidateArgs& args, const steps::Session& session, Findings& findings) {
  const project::Project& project = *findings.project;
  const bool no_auto_install = args.project.no_auto_install;
  // Taken before the plugin checks add their own diagnostics, so it reflects errors from the load
  // or the manifest write; an error found by the next checks doesn't make the options check
  // lenient.
  const bool lenient = no_auto_install || findings.diagnostics.has_errors();
  const auto settings = steps::install_settings(session.environment);
  const run::PluginPlaces places = steps::plugin_places(session.environment);
  plugins::check_for_validate(project, !no_auto_install, findings.diagnostics, session.printer, settings, *places.cache);
  karvo_core::plugins::check_uses(project, findings.diagnostics, session.environment.plugins, *places.cache);
  // Comes after check_uses because it works on the diagnostics already in the list. It is given
  // the fetch settings, and is left out when automatic installing is turned off.
  if (!no_auto_install) karvo_core::manager::explain_undeclared(findings.diagnostics, session.environment.fetch);
  karvo_core::options::check(project, args.project.target, lenient, findings.diagnostics, places.environment,
                             *places.cache);
}

void compile_run(const cli::ValidateArgs& args, const steps::Session& session, Findings& findings) {
  run::RunOptions options = shared_options(args, session);
  // With no Set given the run is told "all", so it covers every Set without a choice having to be
  // made.
  options.set = args.set.value_or("all");
  options.dry_run = true;
  Collect collect;
  const run::RunSummary summary = run::run(*findings.project, options, collect);
  // Failures of the run become diagnostics here, before validate takes its has_errors, so they
  // count towards the exit status. The plans are then copied out, since collect ends with this
  // function.
  classify(summary, findings.diagnostics);
  findings.plans = collect.plans();
}

Findings check_offline(const cli::ValidateArgs& args, const steps::Session& session) {
  // Packages are synced first so that the load works on the synced project. The result is dropped
  // on purpose: a failed sync doesn't end the command at this point.
  if (!args.project.no_auto_install) (void)plugins::sync_packages(args.project.project_dir, session.printer);
  project::LoadResult loaded = project::load(args.project.project_dir, steps::load_options(args.project, session.environment));
  // The initialisers follow the order of the fields in Findings; reordering those fields means
  // changing this line too.
  Findings findings{std::move(loaded.project), {}, std::move(loaded.diagnostics), {}};
  if (findings.project) {
    findings.report_errors = karvo_core::manifest::report_errors(*findings.project, findings.diagnostics);
    // Set before the manifest is written and reports are compiled, so the project's own choice
    // about masking holds for what follows.
    karvo_core::secrets::set_enabled(findings.project->mask_secrets);
  }
  const project::Project* project = findings.project ? &*findings.project : nullptr;
  // Called without a project too, with a null pointer, so a failed load also reaches the manifest
  // step.
  auto written = steps::write_manifest(project, findings.report_errors, args.project, session.environment);
  // An unwritable target is an error like any other: the plugin checks still run, but the compile
  // run is skipped and the command fails.
  if (!written) findings.diagnostics.error("target-path-unwritable", std::nullopt, std::nullopt, written.error());
  if (!findings.project) return findings;
  check_plugins(args, session, findings);
  // Warnings don't hold the compile run back; a single error from the load, the manifest write or
  // the plugin checks does.
  if (!findings.diagnostics.has_errors()) compile_run(args, session, findings);
  return findings;
}

// A diagnostic whose file isn't UTF-8 is written with the bad bytes replaced.
Json diagnostics_json(const karvo_core::diag::Diagnostics& diagnostics) {
  Json list = Json::array();
  for (const karvo_core::diag::Diagnostic* diagnostic : diagnostics.sorted()) {
    auto item = karvo_core::diag::to_json(*diagnostic);
    if (item) {
      list.push_back(std::move(*item));
      continue;
    }
    // Built by hand when to_json fails. The file is read without a test, because a bad file name
    // is the reason for that failure, so a diagnostic that gets here must have one.
    Json lossy;
    lossy["severity"] = karvo_core::diag::severity_text(diagnostic->severity);
    lossy["code"] = diagnostic->code;
    lossy["message"] = diagnostic->message;
    lossy["file"] = karvo_core::slash(*diagnostic->file);
    lossy["line"] = diagnostic->line ? Json(*diagnostic->line) : Json(nullptr);
    list.push_back(std::move(lossy));
  }
  return list;
}

Json document(const Findings& findings) {
  const karvo_core::diag::Diagnostics& diagnostics = findings.diagnostics;
  Json doc;
  doc["ok"] = !diagnostics.has_errors();
  // Set to null first so that the key is present without a project, too. The object keeps
  // insertion order, so this also fixes its place after "ok".
  doc["profiles"] = nullptr;
  if (findings.project) {
    const auto& profiles = findings.project->profiles;
    doc["profiles"] = Json{{"path", profiles.path}, {"exists", profiles.file != nullptr}, {"found_by", profiles.source_label}};
  }
  doc["errors"] = diagnostics.error_count();
  doc["warnings"] = diagnostics.warning_count();
  doc["diagnostics"] = diagnostics_json(diagnostics);
  doc["compiled"] = run::to_json(findings.plans);
  doc["project"] = findings.project ? karvo_core::manifest::build(*findings.project, findings.report_errors) : Json(nullptr);
  return doc;
}

// The compiled folder as users find it: relative to the project when it lies inside.
std::string compiled_folder(const project::Project& project) {
  const std::filesystem::path folder = project.target_path / "compiled";
  // Compares the paths as text, without touching the disk. With root /w/shop, a target of
  // /w/shop/target gives "target/compiled"; a target of /tmp/out gives "../../tmp/out/compiled",
  // whose first part is "..", so the full path is shown instead.
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(project.root.lexically_normal());
  // The relative path is empty when none can be formed, such as between an absolute and a relative
  // path; testing that first also keeps begin() from being read on an empty path.
  const bool inside = !relative.empty() && *relative.begin() != "..";
  return karvo_core::slash(inside ? relative : folder);
}

void print_text(const cli::ValidateArgs& args, const Findings& findings, bool has_errors, const output::Printer& printer) {
  for (const karvo_core::diag::Diagnostic* diagnostic : findings.diagnostics.sorted()) printer.diag(*diagnostic);
  // A selector asks about particular reports, so their plans are printed in full; otherwise one
  // line gives the count. With no plans, as after a skipped compile run, that line is left out.
  if (cli::joined_selector(args.selector, args.select)) {
    for (const run::BindingPlan& plan : findings.plans) printer.plan(plan);
  } else if (findings.project && !findings.plans.empty()) {
    const std::size_t count = findings.plans.size();
    printer.plain(fmt::format("Compiled {} Binding{} into {}/", count, count == 1 ? "" : "s", compiled_folder(*findings.project)));
  }
  if (findings.project) printer.line(output::Tone::Blue, "Profiles", steps::profiles_text(*findings.project));
  printer.plain(summary_line(has_errors, findings.diagnostics.error_count(), findings.diagnostics.warning_count()));
}

// Runs the project a second time with live set, using a Ui that prints its progress, and returns
// the exit status.
int check_live(const cli::ValidateArgs& args, const steps::Session& session, const project::Project& project) {
  run::RunOptions options = shared_options(args, session);
  // Unlike in compile_run, a missing Set is passed on as missing and not replaced by "all".
  options.set = args.set;
  options.live = true;
  output::RunUi ui(session.printer);
  const run::RunSummary summary = run::run(project, options, ui);
  // An error of the run as a whole ends here without the finishing line. Failed Bindings are
  // reported through ui and decide the status only after finish.
  if (summary.error) {
    session.printer.error(*summary.error);
    return exit_status::kFailure;
  }
  session.printer.finish("validate --live");
  return summary.failed() ? exit_status::kFailure : 0;
}

}  // namespace

// Turns a run's failures into diagnostics. Outcomes with another status add nothing, so a clean
// run leaves the list unchanged.
void classify(const run::RunSummary& summary, karvo_core::diag::Diagnostics& diagnostics) {
  if (summary.error) diagnostics.error("invalid-selector", std::nullopt, std::nullopt, *summary.error);
  for (const run::BindingOutcome& outcome : summary.outcomes) {
    if (outcome.status != run::Status::Error) continue;
    const std::string error = outcome.error.value_or("");
    if (needs_run(error)) {
      // Only a warning, because an offline run can't tell whether such a report is right;
      // has_errors stays false and validation can still pass.
      diagnostics.warning("compile-needs-run", std::nullopt, std::nullopt,
                          fmt::format("report `{}`{} queries the database while rendering and can only be checked by "
                                      "`karvo run`: {}",
                                      outcome.report, set_part(outcome.set), error));
      continue;
    }
    diagnostics.error("compile-failed", std::nullopt, std::nullopt,
                      fmt::format("report `{}`{} doesn't compile: {}", outcome.report, set_part(outcome.set), error));
  }
}

// The verdict comes from has_errors and not from the counts. One warning and no errors reads
// "Validation passed: 0 errors, 1 warning".
std::string summary_line(bool has_errors, std::size_t errors, std::size_t warnings) {
  return fmt::format("Validation {}: {} error{}, {} warning{}", has_errors ? "failed" : "passed", errors,
                     errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

// Offline checks come first and their output is printed whatever they found; the live run follows
// only if they gave no error.
int validate(const cli::ValidateArgs& args, const steps::Session& session) {
  const Findings findings = check_offline(args, session);
  const bool has_errors = findings.diagnostics.has_errors();
  if (args.json) {
    // Masked value by value first: a secret that JSON writes escaped would
    // slip past masking of the finished text.
    const Json masked = karvo_core::secrets::mask_json(document(findings));
    // The replace handler matters: by default dump throws on a string that isn't UTF-8, and a
    // diagnostic's file name can be one.
    session.printer.plain(masked.dump(2, ' ', false, Json::error_handler_t::replace));
  } else {
    print_text(args, findings, has_errors, session.printer);
  }
  if (has_errors) return exit_status::kFailure;
  if (args.live && findings.project) return check_live(args, session, *findings.project);
  return 0;
}

}  // namespace karvo::validate
