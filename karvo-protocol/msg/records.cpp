/*
 * Decodes, encodes and prints the records nested in requests. A decoder makes a default record,
 * binds field specs to its members by reference and lets read_fields() fill them, so the record
 * must stay in place until that call returns; it is handed out only on success. The list decoders
 * run such a decoder over an array and stop at the first bad element.
 */
#include "karvo-protocol/msg/records.h"

#include <array>

#include <fmt/format.h>

#include "karvo-protocol/msg/debug_text.h"
#include "karvo-protocol/msg/field_reader.h"

namespace karvo_protocol::msg {
namespace {

// Fixes the null wording for string members, and gives store() a callable of one argument, which
// read_string() with its defaulted second parameter is not when passed by name.
auto unit_string = [](const Json& value) { return read_string(value, NullStyle::Unit); };

template <typename T, typename Read>
karvo::Result<std::vector<T>> read_list(const Json& value, Read read) {
  // The null style is the default one here, so a null list reads as "null" while a null element
  // inside it reads as "unit value".
  if (!value.is_array()) return karvo::fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = read(element);
    if (!record) return karvo::unexpected(std::move(record).error());
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

Json to_json(const ResultSetMeta& meta) {
  Json out = Json::object();
  out["name"] = meta.name;
  out["query"] = meta.query;
  out["result_index"] = meta.result_index;
  if (meta.anchor) out["anchor"] = *meta.anchor;
  // Tests whether header was given, so an explicit false is written too.
  if (meta.header) out["header"] = *meta.header;
  if (!meta.columns.empty()) out["columns"] = to_json(meta.columns);
  return out;
}

Json to_json(const DeliveryFile& file) {
  Json out = Json::object();
  out["local_path"] = file.local_path;
  if (file.remote_path) out["remote_path"] = *file.remote_path;
  return out;
}

karvo::Result<ResultSetMeta> result_set_meta_from_json(const Json& value) {
  if (!value.is_object()) {
    return karvo::fail(invalid_type(value, "struct ResultSetMeta", NullStyle::Unit));
  }
  // The struct starts result_index at 1, but the member is required on the wire, so leaving it out
  // is an error and not a 1.
  ResultSetMeta meta;
  std::optional<ColumnOptionsMap> columns;
  const std::array<FieldSpec, 6> fields = {{
      {"name", true, store(meta.name, unit_string)},
      {"query", true, store(meta.query, unit_string)},
      {"result_index", true,
       store(meta.result_index,
             [](const Json& v) { return read_u64(v, "usize", NullStyle::Unit); })},
      {"anchor", false, store_optional(meta.anchor, unit_string)},
      {"header", false,
       store_optional(meta.header, [](const Json& v) { return read_bool(v, NullStyle::Unit); })},
      // Unlike the other optional members, a null `columns` is refused.
      {"columns", false, store(columns, column_options_map_from_json)},
  }};
  auto read = read_fields(value, fields);
  if (!read) return karvo::unexpected(std::move(read).error());
  // Still unset when the member was absent, which leaves meta.columns empty.
  if (columns) meta.columns = std::move(*columns);
  return meta;
}

karvo::Result<DeliveryFile> delivery_file_from_json(const Json& value) {
  if (!value.is_object()) {
    return karvo::fail(invalid_type(value, "struct DeliveryFile", NullStyle::Unit));
  }
  DeliveryFile file;
  // A null remote_path counts as absent, while a null local_path fails with "invalid type: unit
  // value, expected a string".
  const std::array<FieldSpec, 2> fields = {{
      {"local_path", true, store(file.local_path, unit_string)},
      {"remote_path", false, store_optional(file.remote_path, unit_string)},
  }};
  auto read = read_fields(value, fields);
  if (!read) return karvo::unexpected(std::move(read).error());
  return file;
}

karvo::Result<std::vector<ResultSetMeta>> result_sets_from_json(const Json& value) {
  return read_list<ResultSetMeta>(value, result_set_meta_from_json);
}

karvo::Result<std::vector<DeliveryFile>> delivery_files_from_json(const Json& value) {
  return read_list<DeliveryFile>(value, delivery_file_from_json);
}

std::string debug_text(const ResultSetMeta& meta) {
  std::string columns;
  for (const auto& [name, options] : meta.columns) {
    columns += fmt::format("{}{}: {}", columns.empty() ? "" : ", ", debug_quote(name),
                           debug_text(options));
  }
  std::string header = meta.header ? fmt::format("Some({})", *meta.header) : "None";
  // Doubled braces print as one, so the columns part reads {"a": ...}, or {} with no columns.
  return fmt::format(
      "ResultSetMeta {{ name: {}, query: {}, result_index: {}, anchor: {}, header: {}, "
      "columns: {{{}}} }}",
      debug_quote(meta.name), debug_quote(meta.query), meta.result_index,
      debug_optional_text(meta.anchor), header, columns);
}

std::string debug_text(const DeliveryFile& file) {
  return fmt::format("DeliveryFile {{ local_path: {}, remote_path: {} }}",
                     debug_quote(file.local_path), debug_optional_text(file.remote_path));
}

}  // namespace karvo_protocol::msg
