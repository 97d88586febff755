// Rendering query files into statements and sending them to the source. A
// result set is never held in memory: each batch goes to the statement's
// spool file (Arrow IPC file format) as it arrives and is then released.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "karvo-arrow/ipc/file.h"
#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/slash.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
namespace host = karvo_protocol::host;
using sqlsplit::StatementKind;

// Counts `\n` alone, so a CRLF line end counts once.
std::size_t line_feeds(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string label_of(const Statement& statement) {
  return fmt::format("{}:{}", slash(statement.file), statement.line);
}

}  // namespace

// Renders one query file, writes a masked copy to the compiled folder and cuts the unmasked text
// into statements. Problems with the file itself fail at once; a surplus SELECT is only noted in
// `deferred`, next to the complete list of statements, for the caller to act on.
karvo::Result<RenderedQuery> BindingRun::render_query(render::Renderer& with,
                                                     const project::QueryEntry& query) const {
  auto source = karvo::read_file(project_.root / query.file);
  if (!source) return karvo::fail(fmt::format("{}: {}", query.file, source.error()));
  // The SQL travels to the plugin as JSON text, which can't carry other bytes.
  if (!karvo_text::is_valid_utf8(*source)) {
    return karvo::fail(fmt::format("can't read {}: the file is not valid UTF-8", query.file));
  }
  auto rendered = with.render(query.file, *source);
  if (!rendered) return karvo::fail(rendered.error().text());
  const auto masked = secrets::mask(*rendered);
  // Written before the statements are looked at, so the compiled file is there to read even when
  // the query is then rejected.
  if (auto written = karvo::write_file_atomically(compiled_dir_ / fmt::format("{}.sql", query.query), masked.view());
      !written) {
    return karvo::unexpected(std::move(written).error());
  }
  ui_.step(false, "Rendered", slash(query.file), std::nullopt);

  const auto pieces = sqlsplit::split(*rendered);
  // With `tab: false` an empty file is fine and gives an empty list.
  if (query.tab && pieces.empty()) {
    return karvo::fail(fmt::format(
        "{}: `{}` makes a tab but has no statements; add a query, or `tab: false` if it's meant to be empty",
        query.file, query.query));
  }
  RenderedQuery result;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    const std::string_view proper = sqlsplit::strip_leading_comments(piece.text);
    const std::size_t line =
        piece.line + line_feeds(std::string_view(piece.text).substr(0, piece.text.size() - proper.size()));
    const StatementKind kind = sqlsplit::classify(piece.text);
    const bool last = i + 1 == pieces.size();
    // Only the first surplus SELECT is kept for the message. Other kinds before the last
    // statement, such as creating a temporary table, are normal preparation and pass.
    if (kind == StatementKind::Query && !last && query.tab && !result.deferred) {
      result.deferred = fmt::format(
          "{}:{}: `{}` has more than one SELECT, but one .sql file makes one tab (from its last statement); put "
          "each tab's query in its own .sql file and list each in `queries:`",
          query.file, line, query.query);
    }
    // The text keeps its leading comments and goes to the source whole; only `line` skips them.
    result.statements.push_back({query.query, query.file, piece.text, line, last && query.tab, kind});
  }
  return result;
}

// Starts the plugin if needed, as its capabilities are known only from the running process. The
// message's "nothing was run" holds only if this is called before the first statement is sent.
karvo::Result<void> BindingRun::check_sessions(SharedSession& shared, std::uint64_t count,
                                               const std::string& plugin_type) const {
  // Released on return: executing a statement takes the same mutex, which isn't recursive, so a
  // caller still holding it would deadlock.
  std::lock_guard lock(shared.mutex);
  auto process = shared.session.get();
  if (!process) return karvo::unexpected(std::move(process).error());
  if (process->get().has("sessions")) return {};
  return karvo::fail(fmt::format(
      "this Binding runs {} statements, but the `{}` source plugin can't hold one session across them; nothing "
      "was run",
      count, plugin_type));
}

// Goes through the statements in order and collects every failure, so one run reports them all. A
// plugin without `check` gives a warning and success.
karvo::Result<void> BindingRun::live_check(SharedSession& shared, const std::vector<Statement>& statements,
                                           const std::string& plugin_type) const {
  std::lock_guard lock(shared.mutex);
  auto process = shared.session.get();
  if (!process) return karvo::unexpected(std::move(process).error());
  if (!process->get().has("check")) {
    ui_.warn(fmt::format("  not checkable: the `{}` source plugin can't check statements without running them",
                        plugin_type));
    return {};
  }
  const SqlLog sql_log = ui_.sql_log();
  std::vector<std::string> failures;
  std::optional<std::string> setup;
  for (const auto& statement : statements) {
    const bool creates = statement.kind == StatementKind::CreateTemp;
    // The suffix separates statements that are only checked from those creating temporary objects,
    // which really run.
    if (sql_log) sql_log(fmt::format("{}{}", label_of(statement), creates ? "" : " (check)"), statement.sql);
    if (creates) {
      // Run for real, so that later checks can see the temporary object.
      auto executed = process->get().execute(statement.sql, std::nullopt,
                                             [](karvo_arrow::RecordBatch) { return std::optional<std::string>{}; });
      if (!executed) failures.push_back(fmt::format("{}: {}", label_of(statement), host::text(executed.error())));
      // It has run, so it needs no check and mustn't be named as skipped setup.
      continue;
    }
    if (auto checked = process->get().check(statement.sql); !checked) {
      std::string failure = fmt::format("{}: {}", label_of(statement), host::text(checked.error()));
      if (setup) {
        failure += fmt::format(" (may be a false positive: the setup statement at {} wasn't executed during the check)",
                               *setup);
      }
      failures.push_back(std::move(failure));
    }
    // Set after the statement's own check, so a failure never blames itself; the latest such
    // statement replaces earlier ones.
    if (statement.kind == StatementKind::Other) setup = label_of(statement);
  }
  if (failures.empty()) return {};
  // Each further failure starts on an indented line of its own.
  return karvo::fail(fmt::format("{}", fmt::join(failures, "\n    ")));
}

}  // namespace karvo_core::run
