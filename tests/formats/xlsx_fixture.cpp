/*
 * Builds typed test data, sends it to a real plugin process as one write request, and loads the
 * saved workbook back as JSON for comparison. Small helpers turn literal value lists into arrays,
 * batches and result set metadata. The write and read steps share one temporary folder per test,
 * which SetUp() must have created, and file names are relative to it. TearDown() then checks that
 * the test left no child process behind.
 */
#include "tests/formats/xlsx_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "tests/support/paths.h"

namespace karvo::test {

namespace host = karvo_protocol::host;
namespace msg = karvo_protocol::msg;
using karvo_arrow::ArrayBuilder;
using karvo_arrow::DataType;

namespace {

const std::filesystem::path kXlsxPlugin = KARVO_XLSX_PLUGIN_PATH;

// Without this setting LibreOffice could keep the cached results stored in the file, and a
// comparison would prove nothing about the formulas.
constexpr const char* kRecalculateOnLoad = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)";

// Empty means success, so callers can test and forward an error in one `if`.
template <typename T>
std::optional<std::string> failure(const host::HostResult<T>& result) {
  if (result) return std::nullopt;
  return host::text(result.error());
}

}  // namespace

karvo_arrow::RecordBatch batch(std::vector<Column> columns) {
  karvo_arrow::Schema schema;
  std::vector<karvo_arrow::Array> arrays;
  for (auto& column : columns) {
    // The type has to be read before the next line moves the array away.
    schema.fields.push_back({column.name, column.array.type(), true, {}});
    arrays.push_back(std::move(column.array));
  }
  auto made = karvo_arrow::make_batch(schema, std::move(arrays));
  EXPECT_TRUE(made) << made.error();
  return *made;
}

// Dates, times and timestamps use this builder too, as raw counts in the unit of `type`: 19723 as
// date32 is 2024-01-01.
karvo_arrow::Array ints(const std::vector<std::optional<int64_t>>& values, DataType type) {
  ArrayBuilder builder(type);
  for (const auto& value : values) value ? builder.append_int(*value) : builder.append_null();
  return builder.finish();
}

karvo_arrow::Array floats(const std::vector<std::optional<double>>& values) {
  ArrayBuilder builder(DataType::float64());
  for (const auto& value : values) value ? builder.append_float(*value) : builder.append_null();
  return builder.finish();
}

karvo_arrow::Array texts(const std::vector<std::optional<std::string>>& values) {
  ArrayBuilder builder(DataType::utf8());
  for (const auto& value : values) {
    if (value) static_cast<void>(builder.append_bytes(*value));
    else builder.append_null();
  }
  return builder.finish();
}

karvo_arrow::Array bools(const std::vector<std::optional<bool>>& values) {
  ArrayBuilder builder(DataType::boolean());
  for (const auto& value : values) value ? builder.append_bool(*value) : builder.append_null();
  return builder.finish();
}

// The second field is derived from the name, so "Sales" gets "q_Sales". Column JSON that doesn't
// convert fails the test and leaves the options empty.
msg::ResultSetMeta meta(const std::string& name, std::optional<std::string> anchor, std::optional<bool> header,
                        const std::string& columns) {
  msg::ResultSetMeta made{name, "q_" + name, 1, std::move(anchor), header, {}};
  auto parsed = msg::column_options_map_from_json(Json::parse(columns));
  EXPECT_TRUE(parsed) << parsed.error();
  if (parsed) made.columns = *parsed;
  return made;
}

void XlsxTest::SetUp() { folder_ = std::make_unique<karvo::TempDir>(*karvo::TempDir::create()); }

void XlsxTest::TearDown() {
  errno = 0;
  // With WNOHANG, waitpid gives 0 for a child still running and a pid for one that ended unreaped;
  // -1 means there are no children.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

std::optional<host::PluginProcess> XlsxTest::start() {
  auto plugin = host::PluginProcess::start_for(kXlsxPlugin, karvo_protocol::PluginId{karvo_protocol::Kind::Format, "xlsx"},
                                               nullptr, folder_->path());
  EXPECT_TRUE(plugin) << *failure(plugin);
  if (!plugin) return std::nullopt;
  return std::move(*plugin);
}

// A `plugin` passed in stays open for further writes, while a process started here is closed
// before returning. Files and warnings are filled only when the write succeeds.
Outcome XlsxTest::write(const std::string& options, const std::vector<SetData>& sets, const std::string& file,
                        host::PluginProcess* plugin, const std::optional<Json>& template_value) {
  std::optional<host::PluginProcess> own;
  if (plugin == nullptr) {
    own = start();
    if (!own) return {"no plugin"};
    plugin = &*own;
  }
  std::vector<msg::ResultSetMeta> metas;
  // The metadata of all sets goes out with write_begin, ahead of the first batch.
  for (const auto& set : sets) metas.push_back(set.meta);
  Outcome outcome;
  // A refused write may be answered at any later step, whenever the reply arrives.
  outcome.error = [&]() -> std::optional<std::string> {
    if (auto error = failure(plugin->write_begin(path(file), "xlsx", Json::parse(options), metas, template_value))) {
      return error;
    }
    // Each set ends with its own marker, even when it has no batches.
    for (const auto& set : sets) {
      for (const auto& one : set.batches) {
        if (auto error = failure(plugin->send_batch(one))) return error;
      }
      if (auto error = failure(plugin->send_result_set_end())) return error;
    }
    auto written = plugin->write_finish_with_warnings();
    if (!written) return failure(written);
    outcome.files = written->files;
    outcome.warnings = written->warnings;
    return std::nullopt;
  }();
  // The lambda above keeps its early returns local, so this close also runs after a refused write.
  if (own) host::PluginProcess::close(std::move(*own));
  return outcome;
}

Json XlsxTest::read(const std::string& file) const {
  const auto output = run_command(fmt::format("/usr/bin/python3 '{}' '{}'",
                                              (source_dir() / "tests/formats/read_xlsx.py").string(), path(file)));
  EXPECT_EQ(output.status, 0) << output.out;
  // A failed reader yields an empty array, so callers that check the size first don't index into
  // nothing.
  if (output.status != 0) return Json::array();
  return Json::parse(output.out);
}

Json XlsxTest::cells(const std::string& file, size_t index) const {
  const Json book = read(file);
  // The bounds check is needed because indexing a const JSON array past its end is undefined.
  if (book.size() <= index) return Json::object();
  return book[index]["cells"];
}

std::string XlsxTest::libreoffice_copy(const std::string& file) const {
  const auto profile = karvo::TempDir::create();
  // A fresh profile that recalculates every formula when it loads a workbook.
  std::filesystem::create_directories(profile->path() / "user");
  std::ofstream(profile->path() / "user/registrymodifications.xcu") << kRecalculateOnLoad;
  // The converted copy keeps its file name, so it needs a folder of its own beside the original.
  const std::filesystem::path out = folder_->path() / "libreoffice";
  const auto converted = run_command(fmt::format(
      "HOME='{0}' soffice -env:UserInstallation=file://{0} --headless --norestore --convert-to xlsx --outdir '{1}' "
      "'{2}' 2>&1",
      profile->path().string(), out.string(), path(file)));
  EXPECT_EQ(converted.status, 0) << converted.out;
  return "libreoffice/" + file;
}

std::vector<std::string> XlsxTest::files() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder_->path())) {
    found.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace karvo::test
