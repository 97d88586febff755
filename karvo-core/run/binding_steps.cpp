// The steps of one Binding run in their fixed order: source profile, source
// session and template environment, then either rendering everything first
// (dry run, live check, unmanaged report) or rendering and executing query by
// query, then naming, formatting, drift, delivery and the snapshot. Each step
// is handed what it reads; what it returns is kept here, in the record that
// the run results and the outcome are made from.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "karvo-core/plugins/declaration.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/rel.h"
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

// Joins the names in the map's own order: targets `dev` and `prod` give `dev, prod`. The views
// point at the profile's keys, which must stay alive until the join.
std::string target_names(const profiles::Profile& profile) {
  std::vector<std::string_view> names;
  for (const auto& [name, target] : profile.targets) names.push_back(name);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// target_ and source_type_ are set only once both the profile and its target are found. The
// returned pointer leads into project_, which outlives the run.
karvo::Result<const profiles::ProfileTarget*> BindingRun::resolve_source() {
  if (!binding_.profile) return karvo::fail("no source profile resolves for this Binding");
  const std::string& name = *binding_.profile;
  const auto profile = project_.profiles.sources.find(name);
  if (profile == project_.profiles.sources.end()) {
    return karvo::fail(fmt::format("source profile `{}` isn't in profiles.yml", name));
  }
  // A target chosen in the options replaces the profile's default, and a profile without it is an
  // error here; ProfileConnections::view falls back to the default instead.
  const std::string target_name = options_.target.value_or(profile->second.target);
  const auto chosen = profile->second.targets.find(target_name);
  if (chosen == profile->second.targets.end()) {
    return karvo::fail(fmt::format("source profile `{}` has no `{}` target (it has: {})", name, target_name,
                                   target_names(profile->second)));
  }
  target_ = target_name;
  source_type_ = chosen->second.type;
  return &chosen->second;
}

// Makes session_ and renderer_, which are null until now, so rendering and executing can't come
// earlier. The source must resolve first because the plugin lookup needs source_type_.
karvo::Result<void> BindingRun::start_templates() {
  auto source = resolve_source();
  if (!source) return karvo::unexpected(std::move(source).error());
  // Neither error fails the Binding yet: the session reports them on first use.
  karvo::Result<plugins::Located> located = karvo::fail("");
  if (auto found = plugins::find_plugin(project_, karvo_protocol::Kind::Source, source_type_,
                                        options_.plugins.environment, *options_.plugins.cache)) {
    located = std::move(*found);
  } else {
    located = karvo::fail(plugins::text(found.error()));
  }
  session_ = std::make_shared<SharedSession>(project_.root, std::move(located),
                                             render_connection(**source, options_.environment), ui_.plugin_log(),
                                             !report_.managed, options_.plugins.environment.launch);
  if (!report_.managed) {
    ui_.warn(fmt::format(
        "`{}` is an unmanaged report ({}): for quick tests only — add a YAML to make it a managed report",
        report_.name, report_.file));
  }
  auto created = render::Renderer::create(render_settings(true));
  if (!created) return karvo::fail(created.error().text());
  renderer_ = std::make_unique<render::Renderer>(std::move(*created));
  // render_query writes its .sql files here, so the folder has to exist before the first query is
  // rendered.
  return create_folder(compiled_dir_);
}

// Picks one of two routes. A managed report in a normal run goes query by query; a dry run, a live
// check or an unmanaged report needs the whole list of statements before any of them is executed.
karvo::Result<void> BindingRun::steps() {
  if (auto named = check_output_name(); !named) return named;
  if (auto started_ok = start_templates(); !started_ok) return started_ok;
  const bool normal = !options_.dry_run && !options_.live;
  if (!normal || !report_.managed) return render_all_first();
  // Destinations are rendered before the first query, so a mistake in their settings ends the
  // Binding before execute_all is reached.
  auto rendered = render_destinations(*renderer_);
  if (!rendered) return karvo::unexpected(std::move(rendered).error());
  const std::vector<RenderedDest> destinations = with_output_options(std::move(*rendered));
  if (auto named = check_file_name(destinations); !named) return named;
  return query_by_query(destinations);
}

karvo::Result<void> BindingRun::create_spool() const { return create_folder(run_dir_ / ".spool"); }

// The order of the exits decides which mistake is reported: a render error first, then a bad file
// name, then an unmanaged report's refused statement, and only then a deferred mistake.
karvo::Result<void> BindingRun::render_all_first() {
  std::vector<Statement> statements;
  std::optional<std::string> deferred;
  for (const auto& query : binding_.queries) {
    auto rendered = render_query(*renderer_, query);
    if (!rendered) return karvo::unexpected(std::move(rendered).error());
    statements.insert(statements.end(), rendered->statements.begin(), rendered->statements.end());
    // Keeps the first deferred mistake and goes on, so a render error in a later query is reported
    // ahead of it.
    if (!deferred) deferred = std::move(rendered->deferred);
  }
  auto rendered_destinations = render_destinations(*renderer_);
  if (!rendered_destinations) return karvo::unexpected(std::move(rendered_destinations).error());
  const std::vector<RenderedDest> destinations = with_output_options(std::move(*rendered_destinations));
  if (auto named = check_file_name(destinations); !named) return named;
  for (const auto& warning : renderer_->take_warnings()) ui_.warn(warning);
  if (!report_.managed) {
    const auto refused = std::find_if(statements.begin(), statements.end(), [](const Statement& statement) {
      return statement.kind == StatementKind::Other;
    });
    if (refused != statements.end()) {
      return karvo::fail(fmt::format(
          "{}:{}: unmanaged report `{}` may only run SELECT/WITH or CREATE [OR REPLACE] TEMP|TEMPORARY "
          "TABLE|VIEW, but found `{}`; nothing was run — rewrite the statement, or give the report a YAML to "
          "declare it",
          slash(refused->file), refused->line, report_.name,
          karvo_text::summarize(refused->sql, kQuotedStatementChars)));
    }
    const bool creates = std::any_of(statements.begin(), statements.end(), [](const Statement& statement) {
      return statement.kind == StatementKind::CreateTemp;
    });
    std::lock_guard lock(session_->mutex);
    // Read-only is wanted only when no statement creates a temporary object and the session has
    // loaded nothing: two SELECTs on a fresh session ask for it, but not with a CREATE TEMP among
    // them.
    session_->session.want_read_only(!creates && !session_->session.has_loaded());
  }
  if (deferred) return karvo::fail(*deferred);
  if (options_.dry_run) {
    ui_.compiled(plan(binding_.profile.value_or(""), source_type_, destinations));
    return {};
  }
  if (statements.size() > 1) {
    if (auto checked = check_sessions(*session_, statements.size(), source_type_); !checked) return checked;
  }
  if (options_.live) return live_check(*session_, statements, source_type_);
  if (auto spool = create_spool(); !spool) return spool;
  if (auto executed = execute_all(statements, 0, destinations, true); !executed) return executed;
  return after_statements(destinations);
}

// Collects result sets in record_, where those made before a failure stay for the run results.
// `first_index` carries the count over from earlier queries, so statement numbers run on through
// the Binding.
karvo::Result<void> BindingRun::execute_all(const std::vector<Statement>& statements, std::uint64_t first_index,
                                            const std::vector<RenderedDest>& destinations, bool ends_binding) {
  std::uint64_t index = first_index;
  for (const auto& statement : statements) {
    // Comparing addresses works because `statement` refers to the vector's element; a loop over
    // copies would never find the last one.
    const bool last = ends_binding && &statement == &statements.back();
    if (last && statement.tab && streams_output()) {
      // begin_streamed may give nothing, and the statement then takes the ordinary route through
      // the spool.
      streamed_ = begin_streamed(statement, file_names(destinations));
    }
    auto executed = streamed_ ? execute_streamed(*session_, statement, *streamed_)
                              : execute_statement(*session_, index, statement);
    ++index;
    if (!executed) {
      // The exchange empties streamed_, so run(), which abandons whatever is left there, doesn't
      // handle the same file twice.
      abandon(std::exchange(streamed_, std::nullopt));
      return karvo::unexpected(std::move(executed).error());
    }
    if (*executed) record_.result_sets.push_back(std::move(**executed));
  }
  return {};
}

// Each query is rendered only after the statements of the one before have run in the shared
// session. A mistake in the third query is therefore found after two have been executed.
karvo::Result<void> BindingRun::query_by_query(const std::vector<RenderedDest>& destinations) {
  if (binding_.queries.size() > 1) {
    if (auto checked = check_sessions(*session_, binding_.queries.size(), source_type_); !checked) return checked;
  }
  if (auto spool = create_spool(); !spool) return spool;
  std::uint64_t index = 0;
  for (const auto& query : binding_.queries) {
    auto rendered = render_query(*renderer_, query);
    if (!rendered) return karvo::unexpected(std::move(rendered).error());
    for (const auto& warning : renderer_->take_warnings()) ui_.warn(warning);
    if (rendered->deferred) return karvo::fail(*rendered->deferred);
    const std::vector<Statement>& statements = rendered->statements;
    // Covers what the check above leaves out: a single query with three statements skips that one
    // and is checked here with 3. Once a statement has run, index is above 0 and later queries
    // skip this.
    if (index == 0 && statements.size() >= 2) {
      if (auto checked = check_sessions(*session_, statements.size(), source_type_); !checked) return checked;
    }
    const bool ends_binding = &query == &binding_.queries.back();
    if (auto executed = execute_all(statements, index, destinations, ends_binding); !executed) return executed;
    // Queries with 2 and 3 statements start at 0 and 2, and leave index at 5.
    index += statements.size();
  }
  return after_statements(destinations);
}

karvo::Result<void> BindingRun::after_statements(const std::vector<RenderedDest>& destinations) {
  {
    // The statements are done, so the session is closed before formatting and delivery; the inner
    // block releases the mutex right after.
    std::lock_guard lock(session_->mutex);
    session_->session.close();
  }
  record_.result_sets = name_result_sets(std::move(record_.result_sets));
  // If this fails while a file is being streamed, streamed_ is still set and run() abandons the
  // file.
  if (auto checked = check_sheet_names(record_.result_sets); !checked) return checked;
  Formatted formatted = streamed_ ? finish_streamed(*std::exchange(streamed_, std::nullopt))
                                  : format(file_names(destinations), record_.result_sets);
  // Stored before the error is looked at, so files written ahead of a failure still reach the run
  // results.
  record_.files = std::move(formatted.files);
  if (formatted.error) return karvo::fail(std::move(*formatted.error));
  // A preview leaves before the drift check, delivery and snapshot, so it neither fails on a
  // changed schema nor alters what later runs are compared with.
  if (options_.preview) {
    record_.note = "preview: not delivered";
    ui_.step(true, "Preview", fmt::format("not delivered; output stays in {}", rel(project_.root, run_dir_)),
             std::nullopt);
    return {};
  }
  record_.drift = schema_drift(record_.result_sets);
  if (!record_.drift.empty()) {
    const std::string drift = fmt::format("{}", fmt::join(record_.drift, "; "));
    if (!options_.accept_schema_change) {
      return karvo::fail(fmt::format(
          "schema drift since the last successful run: {}; the output is in {} but was not delivered — pass "
          "--accept-schema-change to deliver it and accept the new schema",
          drift, rel(project_.root, run_dir_)));
    }
    ui_.warn(fmt::format("  schema changed since the last successful run (accepted): {}", drift));
  }
  Delivered delivered = deliver(destinations, std::move(record_.files));
  // deliver took the files over and hands them back with their locations. They are stored before
  // its error is returned, so one failed destination doesn't hide those that were reached.
  record_.files = std::move(delivered.files);
  record_.deliveries = std::move(delivered.records);
  record_.note = std::move(delivered.note);
  if (delivered.error) return karvo::fail(std::move(*delivered.error));
  // Written last, and only when delivery reported no error: after a failed delivery the next run
  // is still compared with the older snapshot, while accepted drift becomes the new schema here.
  if (auto written = write_snapshot(record_.result_sets); !written) {
    return karvo::fail(fmt::format("can't write the schema snapshot: {}", written.error()));
  }
  return {};
}

}  // namespace karvo_core::run
