// The steps of one Binding run in their fixed order: source profile, source
// session and template environment, then either rendering everything first
// (dry run, live check, unmanaged report) or rendering and executing query by
// query, then naming, formatting, drift, delivery and the snapshot.
#include <algorithm>

#include <fmt/format.h>

#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/session_runner.h"
#include "karvo-core/slash.h"
#include "karvo-text/summarize.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using sqlsplit::StatementKind;

constexpr std::size_t kQuotedStatementChars = 60;

karvo::Result<void> create_folder(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return karvo::fail(error.message());
  return {};
}

std::string target_names(const profiles::Profile& profile) {
  std::vector<std::string_view> names;
  for (const auto& [name, target] : profile.targets) names.push_back(name);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

karvo::Result<const profiles::ProfileTarget*> BindingRun::resolve_source() {
  if (!binding.profile) return karvo::fail("no source profile resolves for this Binding");
  const std::string& name = *binding.profile;
  const auto profile = project.profiles.sources.find(name);
  if (profile == project.profiles.sources.end()) {
    return karvo::fail(fmt::format("source profile `{}` isn't in profiles.yml", name));
  }
  const std::string target_name = options.target.value_or(profile->second.target);
  const auto chosen = profile->second.targets.find(target_name);
  if (chosen == profile->second.targets.end()) {
    return karvo::fail(fmt::format("source profile `{}` has no `{}` target (it has: {})", name, target_name,
                                   target_names(profile->second)));
  }
  target = target_name;
  source_type = chosen->second.type;
  return &chosen->second;
}

karvo::Result<void> BindingRun::start_templates() {
  auto source = resolve_source();
  if (!source) return karvo::unexpected(std::move(source).error());
  // Neither error fails the Binding yet: the session reports them on first use.
  karvo::Result<plugins::Located> located = karvo::fail("");
  if (auto found = find_plugin(project, karvo_protocol::Kind::Source, source_type, options.plugins)) {
    located = std::move(*found);
  } else {
    located = karvo::fail(plugins::text(found.error()));
  }
  session = std::make_shared<SharedSession>(project.root, std::move(located),
                                            render_connection(**source, options.environment), ui.plugin_log(),
                                            !report.managed, options.plugins.environment.launch);
  if (!report.managed) {
    ui.warn(fmt::format(
        "`{}` is an unmanaged report ({}): for quick tests only — add a YAML to make it a managed report",
        report.name, report.file));
  }
  auto created = render::Renderer::create(render_settings(true));
  if (!created) return karvo::fail(created.error().text());
  renderer = std::make_unique<render::Renderer>(std::move(*created));
  return create_folder(compiled_dir);
}

karvo::Result<void> BindingRun::steps() {
  if (auto started_ok = start_templates(); !started_ok) return started_ok;
  const bool normal = !options.dry_run && !options.live;
  if (!normal || !report.managed) return render_all_first();
  return query_by_query();
}

karvo::Result<void> BindingRun::create_spool() const { return create_folder(run_dir / ".spool"); }

karvo::Result<void> BindingRun::render_all_first() {
  std::vector<Statement> statements;
  std::optional<std::string> pending;
  for (const auto& query : binding.queries) {
    auto rendered = render_query(*renderer, query, pending);
    if (!rendered) return karvo::unexpected(std::move(rendered).error());
    statements.insert(statements.end(), rendered->begin(), rendered->end());
  }
  auto rendered_destinations = render_destinations();
  if (!rendered_destinations) return karvo::unexpected(std::move(rendered_destinations).error());
  destinations = std::move(*rendered_destinations);
  for (const auto& warning : renderer->take_warnings()) ui.warn(warning);
  if (!report.managed) {
    const auto refused = std::find_if(statements.begin(), statements.end(), [](const Statement& statement) {
      return statement.kind == StatementKind::Other;
    });
    if (refused != statements.end()) {
      return karvo::fail(fmt::format(
          "{}:{}: unmanaged report `{}` may only run SELECT/WITH or CREATE [OR REPLACE] TEMP|TEMPORARY "
          "TABLE|VIEW, but found `{}`; nothing was run — rewrite the statement, or give the report a YAML to "
          "declare it",
          slash(refused->file), refused->line, report.name,
          karvo_text::summarize(refused->sql, kQuotedStatementChars)));
    }
    const bool creates = std::any_of(statements.begin(), statements.end(), [](const Statement& statement) {
      return statement.kind == StatementKind::CreateTemp;
    });
    std::lock_guard lock(session->mutex);
    session->session.want_read_only(!creates && !session->session.has_loaded());
  }
  if (pending) return karvo::fail(*pending);
  if (options.dry_run) {
    ui.compiled(plan(binding.profile.value_or(""), source_type));
    return {};
  }
  if (statements.size() > 1) {
    if (auto checked = check_sessions(*session, statements.size(), source_type); !checked) return checked;
  }
  if (options.live) return live_check(*session, statements, source_type);
  if (auto spool = create_spool(); !spool) return spool;
  if (auto executed = execute_all(statements, 0); !executed) return executed;
  return after_statements();
}

karvo::Result<void> BindingRun::execute_all(const std::vector<Statement>& statements, std::uint64_t first_index) {
  std::uint64_t index = first_index;
  for (const auto& statement : statements) {
    if (auto executed = execute_statement(*session, index++, statement); !executed) return executed;
  }
  return {};
}

karvo::Result<void> BindingRun::query_by_query() {
  auto rendered_destinations = render_destinations();
  if (!rendered_destinations) return karvo::unexpected(std::move(rendered_destinations).error());
  destinations = std::move(*rendered_destinations);
  if (binding.queries.size() > 1) {
    if (auto checked = check_sessions(*session, binding.queries.size(), source_type); !checked) return checked;
  }
  if (auto spool = create_spool(); !spool) return spool;
  std::uint64_t index = 0;
  for (const auto& query : binding.queries) {
    std::optional<std::string> pending;
    auto statements = render_query(*renderer, query, pending);
    if (!statements) return karvo::unexpected(std::move(statements).error());
    for (const auto& warning : renderer->take_warnings()) ui.warn(warning);
    if (pending) return karvo::fail(*pending);
    if (index == 0 && statements->size() >= 2) {
      if (auto checked = check_sessions(*session, statements->size(), source_type); !checked) return checked;
    }
    if (auto executed = execute_all(*statements, index); !executed) return executed;
    index += statements->size();
  }
  return after_statements();
}

karvo::Result<void> BindingRun::after_statements() {
  {
    std::lock_guard lock(session->mutex);
    session->session.close();
  }
  if (auto named = name_result_sets(); !named) return named;
  const std::string file_name = file_names();
  if (auto formatted = format(file_name); !formatted) return formatted;
  if (options.preview) {
    note = "preview: not delivered";
    ui.step(true, "Preview", fmt::format("not delivered; output stays in {}", rel(project.root, run_dir)),
            std::nullopt);
    return {};
  }
  drift = schema_drift();
  if (!drift.empty()) {
    if (!options.accept_schema_change) {
      return karvo::fail(fmt::format(
          "schema drift since the last successful run: {}; the output is in {} but was not delivered — pass "
          "--accept-schema-change to deliver it and accept the new schema",
          fmt::join(drift, "; "), rel(project.root, run_dir)));
    }
    ui.warn(fmt::format("  schema changed since the last successful run (accepted): {}", fmt::join(drift, "; ")));
  }
  if (auto delivered = deliver(); !delivered) return delivered;
  if (auto written = write_snapshot(); !written) {
    return karvo::fail(fmt::format("can't write the schema snapshot: {}", written.error()));
  }
  return {};
}

}  // namespace karvo_core::run
