// Schema drift: the shape of a Binding's result sets (names, column names and
// Arrow type texts) compared with the snapshot stored after its last
// successful delivery, and that snapshot written anew. Column order,
// nullability and row counts never count as drift.
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-core/run/binding_run.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kSnapshotFile = "last_success.json";
constexpr int kIndent = 2;

/// Result-set name -> column name -> type text, both in byte order; the last of a repeated name wins.
using Shape = std::map<std::string, std::map<std::string, std::string>>;

Shape shape_of(const std::vector<Produced>& result_sets) {
  Shape shape;
  for (const Produced& set : result_sets) {
    auto& columns = shape[set.name];
    columns.clear();
    for (const karvo_arrow::Field& field : set.schema.fields) {
      columns[field.name] = karvo_arrow::display_name(field.type);
    }
  }
  return shape;
}

std::string string_or_empty(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

/// The stored shape; none when the file is missing, unreadable or not JSON.
std::optional<Shape> stored_shape(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  Json document = Json::parse(text.str(), nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  Shape shape;
  const Json* sets = nullptr;
  if (document.is_object() && document.contains("result_sets")) sets = &document["result_sets"];
  if (sets == nullptr || !sets->is_array()) return shape;
  for (const Json& set : *sets) {
    auto& columns = shape[string_or_empty(set, "name")];
    columns.clear();
    if (!set.is_object() || !set.contains("columns") || !set["columns"].is_array()) continue;
    for (const Json& column : set["columns"]) {
      columns[string_or_empty(column, "name")] = string_or_empty(column, "type");
    }
  }
  return shape;
}

void compare_columns(const std::string& set, const std::map<std::string, std::string>& old_columns,
                     const std::map<std::string, std::string>& new_columns, std::vector<std::string>& changes) {
  for (const auto& [column, old_type] : old_columns) {
    auto found = new_columns.find(column);
    if (found == new_columns.end()) {
      changes.push_back(fmt::format("`{}`: column `{}` removed", set, column));
    } else if (found->second != old_type) {
      changes.push_back(
          fmt::format("`{}`: column `{}` changed type from {} to {}", set, column, old_type, found->second));
    }
  }
  for (const auto& [column, type] : new_columns) {
    if (!old_columns.contains(column)) changes.push_back(fmt::format("`{}`: column `{}` added", set, column));
  }
}

}  // namespace

Json BindingRun::snapshot(const std::vector<Produced>& result_sets) {
  Json sets = Json::array();
  for (const Produced& set : result_sets) {
    Json columns = Json::array();
    for (const karvo_arrow::Field& field : set.schema.fields) {
      columns.push_back(Json{{"name", field.name}, {"type", karvo_arrow::display_name(field.type)}});
    }
    sets.push_back(Json{{"name", set.name}, {"columns", std::move(columns)}});
  }
  return Json{{"result_sets", std::move(sets)}};
}

std::vector<std::string> BindingRun::schema_drift(const std::vector<Produced>& result_sets) const {
  std::optional<Shape> old_shape = stored_shape(schema_dir_ / kSnapshotFile);
  if (!old_shape) return {};
  const Shape new_shape = shape_of(result_sets);
  std::vector<std::string> changes;
  for (const auto& [set, columns] : *old_shape) {
    auto found = new_shape.find(set);
    if (found == new_shape.end()) {
      changes.push_back(fmt::format("result set `{}` is gone", set));
      continue;
    }
    compare_columns(set, columns, found->second, changes);
  }
  for (const auto& [set, columns] : new_shape) {
    if (!old_shape->contains(set)) changes.push_back(fmt::format("result set `{}` is new", set));
  }
  return changes;
}

karvo::Result<void> BindingRun::write_snapshot(const std::vector<Produced>& result_sets) const {
  std::error_code error;
  fs::create_directories(schema_dir_, error);
  if (error) return karvo::fail(error.message());
  const std::string text = snapshot(result_sets).dump(kIndent, ' ', false, Json::error_handler_t::replace);
  // Renamed into place, so a crash never leaves a half-written snapshot that
  // a later run would read as "no drift".
  return karvo::write_file_atomically(schema_dir_ / kSnapshotFile, text);
}

}  // namespace karvo_core::run
