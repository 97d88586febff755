// Formatting: one format plugin process per Binding writes every planned
// output file, each in one `write` … `finish` exchange, with the result sets
// streamed batch by batch from their spool files; no result set is ever held
// in memory whole.
#include <chrono>

#include <fmt/format.h>

#include "karvo-arrow/ipc/file.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/format_plan.h"
#include "karvo-core/slash.h"
#include "karvo-protocol/host/plugin_process.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using karvo_protocol::host::PluginProcess;

constexpr std::string_view kNoTabWarning =
    "  no query makes a tab (every query has `tab: false`); no output file was written";

std::vector<karvo_protocol::msg::ResultSetMeta> metas(const std::vector<const Produced*>& sets) {
  std::vector<karvo_protocol::msg::ResultSetMeta> list;
  for (const Produced* set : sets) {
    // Each query yields exactly one result set (from its last statement), so
    // the first result of its query is the only index a binding can name.
    list.push_back({set->name, set->query, 1, set->anchor, set->header, set->columns});
  }
  return list;
}

/// Streams one result set's spool file: its batches, or one empty batch when
/// it holds none, then `result_set_end`.
karvo::Result<void> send_result_set(PluginProcess& plugin, const Produced& set, const std::string& format_name) {
  auto reader = karvo_arrow::ipc::FileReader::open(set.spool);
  if (!reader) return karvo::unexpected(std::move(reader).error());
  const auto sent_or_failed = [&](karvo_protocol::host::HostResult<void> sent) -> karvo::Result<void> {
    if (!sent) return karvo::fail(fmt::format("{} format: {}", format_name, text(sent.error())));
    return {};
  };
  // The spool holds batches that were checked when they arrived; they go
  // out as the file holds them, without decoding and encoding them again.
  std::string stream;
  for (int64_t i = 0; i < reader->num_batches(); ++i) {
    if (auto read = reader->batch_stream(i, stream); !read) return read;
    if (auto sent = sent_or_failed(plugin.send_batch_stream(stream)); !sent) return sent;
  }
  if (reader->num_batches() == 0) {
    if (auto sent = sent_or_failed(plugin.send_batch(karvo_arrow::empty_batch(set.schema))); !sent) return sent;
  }
  auto ended = plugin.send_result_set_end();
  if (!ended) return karvo::fail(fmt::format("{} format: {}", format_name, text(ended.error())));
  return {};
}

/// The `template` field of `write`: the workbook's path, its bindings, and
/// the rendered value of each single-cell binding by "sheet!cell".
karvo::Result<Json> template_payload(BindingRun& run) {
  const project::Template& templ = *run.binding.output.template_;
  auto file = resolve_template_file(run.project.root, templ.file);
  if (!file) return karvo::unexpected(std::move(file).error());
  // The same settings as the queries' environment, without the source: the
  // workbook's values must not run SQL.
  auto renderer = render::Renderer::create(run.render_settings(false));
  if (!renderer) return karvo::fail(fmt::format("template value: {}", renderer.error().text()));
  Json bindings = Json::array();
  Json values = Json::object();
  for (const project::TemplateBinding& item : templ.bindings) {
    bindings.push_back(project::to_json(item));
    if (!item.cell || !item.value) continue;
    auto rendered = renderer->render(run.report.file, *item.value);
    if (!rendered) return karvo::fail(fmt::format("template value: {}", rendered.error().text()));
    values[karvo_text::lossy_utf8(fmt::format("{}!{}", item.sheet, *item.cell))] = karvo_text::lossy_utf8(*rendered);
  }
  // Paths are bytes; JSON text must be UTF-8, and a path that isn't must not
  // pass for a plugin that crashed.
  return Json{{"file", karvo_text::lossy_utf8(file->string())},
              {"bindings", std::move(bindings)},
              {"values", std::move(values)}};
}

karvo::Result<void> write_one_file(BindingRun& run, PluginProcess& plugin, const PlannedFile& file,
                                   const std::optional<Json>& payload) {
  const auto started_file = std::chrono::steady_clock::now();
  const fs::path path = run.run_dir / file.name;
  const std::string& format_name = run.binding.output.format;
  auto begun = plugin.write_begin(path.string(), format_name, run.binding.output.options, metas(file.sets), payload);
  if (!begun) return karvo::fail(text(begun.error()));
  for (const Produced* set : file.sets) {
    if (auto sent = send_result_set(plugin, *set, format_name); !sent) return sent;
  }
  auto finished = plugin.write_finish_with_warnings();
  if (!finished) return karvo::fail(fmt::format("{} format: {}", format_name, text(finished.error())));
  for (const std::string& warning : finished->warnings) run.ui.warn(fmt::format("  {} format: {}", format_name, warning));
  for (const std::string& written : finished->files) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(written, error);
    const std::string shown = rel(run.project.root, written);
    run.ui.step(false, "Wrote", fmt::format("{} ({})", shown, size_text(error ? 0 : size)),
            std::chrono::steady_clock::now() - started_file);
    run.files.push_back({fs::path(written), std::nullopt});
  }
  return {};
}

}  // namespace

karvo::Result<void> BindingRun::format(const std::string& file_name) {
  std::error_code error;
  fs::create_directories(run_dir, error);
  if (error) return karvo::fail(error.message());
  if (result_sets.empty()) {
    ui.warn(kNoTabWarning);
    return {};
  }
  const project::Output& output = binding.output;
  auto located = find_plugin(project, karvo_protocol::Kind::Format, output.format, options.plugins);
  if (!located) return karvo::fail(plugins::text(located.error()));
  auto plugin = PluginProcess::start_for(located->executable, located->plugin, ui.plugin_log(), project.root,
                                         options.plugins.environment.launch);
  if (!plugin) return karvo::fail(text(plugin.error()));
  auto planned = plan_output_files(output, result_sets, file_name);
  if (!planned) return karvo::unexpected(std::move(planned).error());
  std::optional<Json> payload;
  if (output.template_) {
    auto built = template_payload(*this);
    if (!built) return karvo::unexpected(std::move(built).error());
    payload = std::move(*built);
  }
  for (const PlannedFile& file : *planned) {
    auto written = write_one_file(*this, *plugin, file, payload);
    if (!written) return written;
  }
  PluginProcess::close(std::move(*plugin));
  return {};
}

}  // namespace karvo_core::run
