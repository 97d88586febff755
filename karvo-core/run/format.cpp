// Formatting: one format plugin process per Binding writes every planned
// output file, each in one `write` … `finish` exchange, with the result sets
// streamed batch by batch from their spool files; no result set is ever held
// in memory whole.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "karvo-arrow/ipc/file.h"
#include "karvo-core/formats/formats.h"
#include "karvo-core/plugins/declaration.h"
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/format_plan.h"
#include "karvo-core/run/rel.h"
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
karvo::Result<Json> template_payload(const project::Template& templ, const std::filesystem::path& root,
                                     const render::RenderSettings& settings, const std::string& report_file) {
  auto file = resolve_template_file(root, templ.file);
  if (!file) return karvo::unexpected(std::move(file).error());
  auto renderer = render::Renderer::create(settings);
  if (!renderer) return karvo::fail(fmt::format("template value: {}", renderer.error().text()));
  Json bindings = Json::array();
  Json values = Json::object();
  for (const project::TemplateBinding& item : templ.bindings) {
    bindings.push_back(project::to_json(item));
    if (!item.cell || !item.value) continue;
    auto rendered = renderer->render(report_file, *item.value);
    if (!rendered) return karvo::fail(fmt::format("template value: {}", rendered.error().text()));
    values[karvo_text::lossy_utf8(fmt::format("{}!{}", item.sheet, *item.cell))] = karvo_text::lossy_utf8(*rendered);
  }
  // Paths are bytes; JSON text must be UTF-8, and a path that isn't must not
  // pass for a plugin that crashed.
  return Json{{"file", karvo_text::lossy_utf8(file->string())},
              {"bindings", std::move(bindings)},
              {"values", std::move(values)}};
}

/// Where one planned file goes and how the plugin is asked to write it.
struct WriteRequest {
  std::filesystem::path path;
  const project::Output& output;
  const std::optional<Json>& payload;
};

/// `finish` for the file begun at `started_file`: its warnings, and the files
/// the plugin wrote, in its order.
karvo::Result<std::vector<OutputFile>> finish_file(PluginProcess& plugin, const std::string& format_name,
                                                   std::chrono::steady_clock::time_point started_file,
                                                   const fs::path& root, Ui& ui) {
  auto finished = plugin.write_finish_with_warnings();
  if (!finished) return karvo::fail(fmt::format("{} format: {}", format_name, text(finished.error())));
  for (const std::string& warning : finished->warnings) ui.warn(fmt::format("  {} format: {}", format_name, warning));
  std::vector<OutputFile> written_files;
  for (const std::string& written : finished->files) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(written, error);
    const std::string shown = rel(root, written);
    ui.step(false, "Wrote", fmt::format("{} ({})", shown, size_text(error ? 0 : size)),
            std::chrono::steady_clock::now() - started_file);
    written_files.push_back({fs::path(written), std::nullopt});
  }
  return written_files;
}

/// Writes one planned file and gives the files the plugin wrote, in its order.
karvo::Result<std::vector<OutputFile>> write_one_file(PluginProcess& plugin, const PlannedFile& file,
                                                      const WriteRequest& request, const fs::path& root, Ui& ui) {
  const auto started_file = std::chrono::steady_clock::now();
  const std::string& format_name = request.output.format;
  auto begun = plugin.write_begin(request.path.string(), format_name, request.output.options, metas(file.sets),
                                  request.payload);
  if (!begun) return karvo::fail(text(begun.error()));
  for (const Produced* set : file.sets) {
    auto sent = send_result_set(plugin, *set, format_name);
    if (!sent) return karvo::unexpected(std::move(sent).error());
  }
  return finish_file(plugin, format_name, started_file, root, ui);
}

}  // namespace

Formatted BindingRun::format(const std::string& file_name, const std::vector<Produced>& result_sets) const {
  Formatted formatted;
  const auto fail = [&formatted](std::string error) {
    formatted.error = std::move(error);
    return std::move(formatted);
  };
  std::error_code error;
  fs::create_directories(run_dir_, error);
  if (error) return fail(error.message());
  if (result_sets.empty()) {
    ui_.warn(kNoTabWarning);
    return formatted;
  }
  const project::Output& output = binding_.output;
  auto located = plugins::find_plugin(project_, karvo_protocol::Kind::Format, output.format,
                                       options_.plugins.environment, *options_.plugins.cache);
  if (!located) return fail(plugins::text(located.error()));
  auto plugin = PluginProcess::start_for(located->executable, located->plugin, ui_.plugin_log(), project_.root,
                                         options_.plugins.environment.launch);
  if (!plugin) return fail(text(plugin.error()));
  auto planned = plan_output_files(output, result_sets, file_name);
  if (!planned) return fail(std::move(planned).error());
  std::optional<Json> payload;
  if (output.template_) {
    // The same settings as the queries' environment, without the source: the
    // workbook's values must not run SQL.
    auto built = template_payload(*output.template_, project_.root, render_settings(false), report_.file);
    if (!built) return fail(std::move(built).error());
    payload = std::move(*built);
  }
  for (const PlannedFile& file : *planned) {
    auto written = write_one_file(*plugin, file, {run_dir_ / file.name, output, payload}, project_.root, ui_);
    if (!written) return fail(std::move(written).error());
    formatted.files.insert(formatted.files.end(), written->begin(), written->end());
  }
  PluginProcess::close(std::move(*plugin));
  return formatted;
}

bool BindingRun::streams_output() const {
  const project::Output& output = binding_.output;
  if (output.template_ || !formats::find(output.format)) return false;
  const auto tabs = std::count_if(binding_.queries.begin(), binding_.queries.end(),
                                  [](const project::QueryEntry& query) { return query.tab; });
  return tabs == 1 && binding_.queries.back().tab;
}

std::optional<StreamedFile> BindingRun::begin_streamed(const Statement& statement,
                                                       const std::string& file_name) const {
  Produced set;
  set.query = statement.query;
  std::vector<Produced> sets = name_result_sets({std::move(set)});
  // A failure of these steps must come after the statement, where formatting
  // meets it: the spool path is taken instead.
  if (!check_sheet_names(sets)) return std::nullopt;
  std::error_code error;
  fs::create_directories(run_dir_, error);
  if (error) return std::nullopt;
  const project::Output& output = binding_.output;
  auto located = plugins::find_plugin(project_, karvo_protocol::Kind::Format, output.format,
                                       options_.plugins.environment, *options_.plugins.cache);
  if (!located) return std::nullopt;
  auto plugin = PluginProcess::start_for(located->executable, located->plugin, ui_.plugin_log(), project_.root,
                                         options_.plugins.environment.launch);
  if (!plugin) return std::nullopt;
  const fs::path path = run_dir_ / file_name;
  const auto started = std::chrono::steady_clock::now();
  auto begun = plugin->write_begin(path.string(), output.format, output.options, metas({&sets.front()}), std::nullopt);
  if (!begun) return std::nullopt;
  return StreamedFile{std::move(*plugin), path, started, false, std::nullopt};
}

Formatted BindingRun::finish_streamed(StreamedFile file) const {
  Formatted formatted;
  if (file.error) {
    formatted.error = std::move(file.error);
    return formatted;
  }
  const std::string& format_name = binding_.output.format;
  if (auto ended = file.plugin.send_result_set_end(); !ended) {
    formatted.error = fmt::format("{} format: {}", format_name, text(ended.error()));
    return formatted;
  }
  auto written = finish_file(file.plugin, format_name, file.started, project_.root, ui_);
  if (!written) {
    formatted.error = std::move(written).error();
    return formatted;
  }
  formatted.files = std::move(*written);
  PluginProcess::close(std::move(file.plugin));
  return formatted;
}

void BindingRun::abandon(std::optional<StreamedFile> file) {
  if (!file) return;
  const fs::path path = file->path;
  // Dropping the plugin ends its input mid-result, so it writes nothing more;
  // the run folder was emptied first, so a file under this name is its own.
  file.reset();
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace karvo_core::run
