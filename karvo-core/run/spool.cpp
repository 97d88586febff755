// Executing one statement and spooling its result set batch by batch into
// `<run folder>/.spool/<n>.arrow`. The session stays locked only while the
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

}  // namespace

karvo::Result<std::optional<Produced>> BindingRun::execute_statement(SharedSession& shared, std::uint64_t index,
                                                                     const Statement& statement) const {
  const std::string label = fmt::format("{}:{}", slash(statement.file), statement.line);
  if (const SqlLog sql_log = ui_.sql_log()) sql_log(label, statement.sql);
  const fs::path spool = run_dir_ / ".spool" / fmt::format("{}.arrow", index);
  const auto start = std::chrono::steady_clock::now();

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
  auto execution = [&]() -> karvo::Result<host::Execution> {
    std::lock_guard lock(shared.mutex);
    auto process = shared.session.get();
    if (!process) return karvo::unexpected(std::move(process).error());
    auto executed = process->get().execute(statement.sql, options_.preview, write_batch);
    if (!executed) return karvo::fail(fmt::format("{}: {}", label, host::text(executed.error())));
    return std::move(*executed);
  }();
  if (!execution) return karvo::unexpected(std::move(execution).error());

  ui_.step(false, "Executed", fmt::format("{}  {}", label, summary_of(*execution)),
          std::chrono::steady_clock::now() - start);
  if (!statement.tab) {
    writer.reset();
    std::error_code ignored;
    fs::remove(spool, ignored);
    return std::optional<Produced>();
  }
  const auto* rows = std::get_if<host::Rows>(&*execution);
  if (!rows) {
    return karvo::fail(fmt::format(
        "{}: `{}` makes a tab, but its last statement returned no result set; if the query only prepares data "
        "(a temp view, a SET), add `tab: false` to it in the YAML",
        label, statement.query));
  }
  karvo_arrow::Schema schema = rows->schema ? *rows->schema : karvo_arrow::Schema{};
  if (!writer) {
    // No batch arrived: the file still carries the schema.
    auto created = FileWriter::create(spool, schema);
    if (!created) return karvo::unexpected(std::move(created).error());
    writer.emplace(std::move(*created));
  }
  if (auto closed = writer->close(); !closed) return karvo::unexpected(std::move(closed).error());
  Produced produced;
  produced.query = statement.query;
  produced.spool = spool;
  produced.schema = std::move(schema);
  produced.rows = rows->rows;
  return std::optional<Produced>(std::move(produced));
}

}  // namespace karvo_core::run
