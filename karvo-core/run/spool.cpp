// Executing one statement and spooling its result set batch by batch into
// `<run folder>/.spool/<n>.arrow`, or handing each batch to the format plugin
// of a streamed output file. The session stays locked only while the
// plugin's reply is read; a file is kept only for a statement that makes a tab.
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "karvo-arrow/ipc/file.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/thousands.h"
#include "karvo-core/slash.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
namespace host = karvo_protocol::host;
using karvo_arrow::ipc::FileWriter;

std::string summary_of(const host::Execution& execution) {
  if (const auto* rows = std::get_if<host::Rows>(&execution)) {
    return fmt::format("{} row{}", thousands(rows->rows), rows->rows == 1 ? "" : "s");
  }
  const auto& affected = std::get<host::Affected>(execution);
  if (affected.rows_affected) return fmt::format("no result set ({} affected)", *affected.rows_affected);
  return "no result set";
}

std::string label_of(const Statement& statement) { return fmt::format("{}:{}", slash(statement.file), statement.line); }

/// Logs and sends the statement, hands its batches to `handler` and reports
/// the "Executed" step; the statement's error names its file and line.
karvo::Result<host::Execution> run_statement(SharedSession& shared, const Statement& statement,
                                             std::optional<std::uint64_t> row_limit, Ui& ui,
                                             const host::BatchHandler& handler) {
  const std::string label = label_of(statement);
  if (const SqlLog sql_log = ui.sql_log()) sql_log(label, statement.sql);
  const auto start = std::chrono::steady_clock::now();
  auto execution = [&]() -> karvo::Result<host::Execution> {
    std::lock_guard lock(shared.mutex);
    auto process = shared.session.get();
    if (!process) return karvo::unexpected(std::move(process).error());
    auto executed = process->get().execute(statement.sql, row_limit, handler);
    if (!executed) return karvo::fail(fmt::format("{}: {}", label, host::text(executed.error())));
    return std::move(*executed);
  }();
  if (!execution) return execution;
  ui.step(false, "Executed", fmt::format("{}  {}", label, summary_of(*execution)),
          std::chrono::steady_clock::now() - start);
  return execution;
}

/// The result of a statement that makes a tab; a statement without one fails.
karvo::Result<const host::Rows*> tab_rows(const host::Execution& execution, const Statement& statement) {
  const auto* rows = std::get_if<host::Rows>(&execution);
  if (!rows) {
    return karvo::fail(fmt::format(
        "{}: `{}` makes a tab, but its last statement returned no result set; if the query only prepares data "
        "(a temp view, a SET), add `tab: false` to it in the YAML",
        label_of(statement), statement.query));
  }
  return rows;
}

Produced produced_by(const Statement& statement, const host::Rows& rows, fs::path spool) {
  Produced produced;
  produced.query = statement.query;
  produced.spool = std::move(spool);
  produced.schema = rows.schema ? *rows.schema : karvo_arrow::Schema{};
  produced.rows = rows.rows;
  return produced;
}

}  // namespace

karvo::Result<std::optional<Produced>> BindingRun::execute_statement(SharedSession& shared, std::uint64_t index,
                                                                     const Statement& statement) const {
  const fs::path spool = run_dir_ / ".spool" / fmt::format("{}.arrow", index);
  std::optional<FileWriter> writer;
  auto write_batch = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    if (!writer) {
      auto created = FileWriter::create(spool, batch.schema);
      if (!created) return std::move(created).error();
      writer.emplace(std::move(*created));
    }
    if (auto written = writer->write(batch); !written) return std::move(written).error();
    return std::nullopt;
  };
  auto execution = run_statement(shared, statement, options_.preview, ui_, write_batch);
  if (!execution) return karvo::unexpected(std::move(execution).error());

  if (!statement.tab) {
    writer.reset();
    std::error_code ignored;
    fs::remove(spool, ignored);
    return std::optional<Produced>();
  }
  auto rows = tab_rows(*execution, statement);
  if (!rows) return karvo::unexpected(std::move(rows).error());
  Produced produced = produced_by(statement, **rows, spool);
  if (!writer) {
    // No batch arrived: the file still carries the schema.
    auto created = FileWriter::create(spool, produced.schema);
    if (!created) return karvo::unexpected(std::move(created).error());
    writer.emplace(std::move(*created));
  }
  if (auto closed = writer->close(); !closed) return karvo::unexpected(std::move(closed).error());
  return std::optional<Produced>(std::move(produced));
}

karvo::Result<std::optional<Produced>> BindingRun::execute_streamed(SharedSession& shared, const Statement& statement,
                                                                    StreamedFile& file) const {
  const std::string& format_name = binding_.output.format;
  // A plugin that fails takes no more batches, but the statement runs on:
  // its outcome and row count come first, as when formatting follows it.
  auto send_batch = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    if (file.error) return std::nullopt;
    file.sent = true;
    auto sent = file.plugin.send_batch(batch);
    if (!sent) file.error = fmt::format("{} format: {}", format_name, text(sent.error()));
    return std::nullopt;
  };
  auto execution = run_statement(shared, statement, options_.preview, ui_, send_batch);
  if (!execution) return karvo::unexpected(std::move(execution).error());
  auto rows = tab_rows(*execution, statement);
  if (!rows) return karvo::unexpected(std::move(rows).error());
  Produced produced = produced_by(statement, **rows, {});
  if (!file.sent && !file.error) {
    auto sent = file.plugin.send_batch(karvo_arrow::empty_batch(produced.schema));
    if (!sent) file.error = fmt::format("{} format: {}", format_name, text(sent.error()));
  }
  return std::optional<Produced>(std::move(produced));
}

}  // namespace karvo_core::run
