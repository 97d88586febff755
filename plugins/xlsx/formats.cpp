/*
 * Picks the Excel number format of each column and refuses formats that don't suit it.
 * `Formats::make` runs `validate` on the plugin's options and keeps the parsed columns and
 * defaults. `for_set` then runs once per result set, combines that set's own options with the
 * plugin's, and notes in `sheets_` and `used_` which sheets and plugin columns it saw. `finish`
 * reads those notes, so it has to come after the last `for_set`.
 */
#include "plugins/xlsx/formats.h"

#include <fmt/format.h>

#include "karvo-protocol/options/num_format.h"
#include "karvo-protocol/options/parse_columns.h"

namespace karvo_plugin_xlsx::formats {

namespace msg = karvo_protocol::msg;
namespace options = karvo_protocol::options;
using karvo_arrow::TypeId;
using options::NumFormatKind;

namespace {

// The order here is the order in which `validate` reports their errors.
constexpr const char* kTimeOptions[] = {"date_format", "datetime_format", "time_format"};

// A missing option, an explicit null and options that aren't an object all come back as nullptr,
// so callers treat them alike. The pointer leads into `options` and is good while that value lives
// unchanged.
const msg::Json* present(const msg::Json& options, const char* name) {
  if (!options.is_object()) return nullptr;
  auto found = options.find(name);
  if (found == options.end() || found->is_null()) return nullptr;
  return &*found;
}

// A value that isn't a string gives the fallback, in line with `validate`, which reports no error
// for it.
std::string string_option(const msg::Json& options, const char* name, std::string fallback) {
  const msg::Json* value = present(options, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

std::string_view kind_words(NumFormatKind kind) {
  switch (kind) {
    case NumFormatKind::Number:
      return "a number format";
    case NumFormatKind::DateTime:
      return "a date/time format";
    case NumFormatKind::Text:
      return "a text format";
  }
  return "";
}

// A text format suits every column. Date and time formats form one kind, so `hh:mm` passes on a
// date column as well as on a time column; a number format on a date column is refused.
bool accepts(ColumnKind column, NumFormatKind format) {
  switch (format) {
    case NumFormatKind::Number:
      return column == ColumnKind::Number;
    case NumFormatKind::DateTime:
      return column == ColumnKind::Date || column == ColumnKind::Timestamp || column == ColumnKind::Time;
    case NumFormatKind::Text:
      return true;
  }
  return false;
}

std::string joined_names(const karvo_arrow::Schema& schema) {
  std::vector<std::string_view> names;
  for (const auto& field : schema.fields) names.push_back(field.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// Meant for types that went through `normalize`, which widens integers to Int64 or UInt64 and
// floats to Float64. An Int32 passed in directly would count as text or boolean, and a number
// format on its column would be refused.
ColumnKind column_kind(TypeId type) {
  switch (type) {
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return ColumnKind::Number;
    case TypeId::Date32:
      return ColumnKind::Date;
    case TypeId::Timestamp:
      return ColumnKind::Timestamp;
    case TypeId::Time64:
      return ColumnKind::Time;
    // The remaining types are listed rather than left to a default, so that a compiler can point
    // out a TypeId added later.
    case TypeId::Null:
    case TypeId::Boolean:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Date64:
    case TypeId::Time32:
      return ColumnKind::TextOrBoolean;
  }
  return ColumnKind::TextOrBoolean;
}

std::string_view kind_text(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Number:
      return "a number column";
    case ColumnKind::Date:
      return "a date column";
    case ColumnKind::Timestamp:
      return "a timestamp column";
    case ColumnKind::Time:
      return "a time column";
    case ColumnKind::TextOrBoolean:
      return "a text or boolean column";
  }
  return "";
}

// Collects every problem instead of stopping at the first; an empty result means the options can
// be used. Whether a column's format suits its type can't be told here, since that needs a schema,
// so `for_set` checks it.
std::vector<std::string> validate(const msg::Json& options) {
  std::vector<std::string> errors;
  if (const msg::Json* columns = present(options, "columns")) {
    for (const std::string& error : options::parse_columns(*columns).errors) errors.push_back("`columns`: " + error);
  }
  for (const char* name : kTimeOptions) {
    const msg::Json* value = present(options, name);
    if (value == nullptr || !value->is_string()) continue;
    const std::string text = value->get<std::string>();
    auto kind = options::check_num_format(text);
    if (!kind) {
      errors.push_back(fmt::format("`{}` `{}` {}", name, text, kind.error()));
    } else if (*kind != NumFormatKind::DateTime) {
      errors.push_back(fmt::format("`{}` `{}` is {}, but it must show dates or times (like `dd/mm/yyyy`)", name, text,
                                   kind_words(*kind)));
    }
  }
  return errors;
}

// The errors are checked before anything is stored, so the second parse of `columns` below works
// on input that has already passed.
karvo::Result<Formats> Formats::make(const msg::Json& options) {
  const std::vector<std::string> errors = validate(options);
  if (!errors.empty()) return karvo::fail(fmt::format("{}", fmt::join(errors, "; ")));
  Formats formats;
  if (const msg::Json* columns = present(options, "columns")) {
    formats.columns_ = options::parse_columns(*columns).columns;
  }
  // The fallback is the member's own initial value, so an option that isn't given leaves the
  // default from the class in place.
  formats.date_format_ = string_option(options, "date_format", formats.date_format_);
  formats.datetime_format_ = string_option(options, "datetime_format", formats.datetime_format_);
  formats.time_format_ = string_option(options, "time_format", formats.time_format_);
  return formats;
}

// The result has one entry per field in schema order, so entry i belongs to field i. An explicit
// format is the set's own or else the plugin's; without either, dates and times get the defaults
// and other columns stay Unset. The call changes the state that `finish` reads.
karvo::Result<std::vector<ColumnFormat>> Formats::for_set(const msg::ResultSetMeta& set,
                                                          const karvo_arrow::Schema& schema) {
  sheets_.push_back(set.name);
  std::vector<std::string> unknown;
  // Names in the set's own options must exist in its schema, and all unknown ones are reported
  // together. The plugin's names aren't checked here, because a column absent from this set may be
  // in another; `finish` decides that.
  for (const auto& [name, column] : set.columns) {
    bool found = false;
    for (const auto& field : schema.fields) found = found || field.name == name;
    if (!found) unknown.push_back(fmt::format("`{}`", name));
  }
  if (!unknown.empty()) {
    return karvo::fail(fmt::format("sheet `{}`: `columns` names {}, which query `{}` doesn't return (it has: {})",
                                   set.name, fmt::join(unknown, ", "), set.query, joined_names(schema)));
  }
  std::vector<ColumnFormat> result;
  for (const auto& field : schema.fields) {
    const auto plugin_entry = columns_.find(field.name);
    // The name counts as used as soon as the column exists, even if the entry has no format or the
    // set's own format replaces it.
    if (plugin_entry != columns_.end()) used_.insert(field.name);
    const ColumnKind kind = column_kind(field.type.id);
    std::optional<std::string> format;
    if (auto own = set.columns.find(field.name); own != set.columns.end()) format = own->second.format;
    // Reached with no format also when the set has an entry for the column that sets other
    // options, such as a formula; the plugin's format then still applies.
    if (!format && plugin_entry != columns_.end()) format = plugin_entry->second.format;
    if (format) {
      // Besides refusing a malformed format, the check yields the kind that `accepts` compares
      // with the column.
      auto checked = options::check_num_format(*format);
      if (!checked) return karvo::fail(fmt::format("column `{}`: format `{}` {}", field.name, *format, checked.error()));
      if (!accepts(kind, *checked)) {
        return karvo::fail(fmt::format("sheet `{}`: column `{}` is {}, but its format `{}` is {}", set.name,
                                       field.name, kind_text(kind), *format, kind_words(*checked)));
      }
      result.push_back({ColumnFormat::Source::Explicit, *format});
      continue;
    }
    switch (kind) {
      case ColumnKind::Date:
        result.push_back({ColumnFormat::Source::Default, date_format_});
        break;
      case ColumnKind::Timestamp:
        result.push_back({ColumnFormat::Source::Default, datetime_format_});
        break;
      case ColumnKind::Time:
        result.push_back({ColumnFormat::Source::Default, time_format_});
        break;
      case ColumnKind::Number:
      case ColumnKind::TextOrBoolean:
        result.push_back({ColumnFormat::Source::Unset, {}});
        break;
    }
  }
  return result;
}

// One sheet having the column is enough. If the plugin names `x` and `n` and the sheets have just
// `n`, the error names `x`. Without any `for_set` call, every name in `columns_` would be
// reported.
karvo::Result<void> Formats::finish() const {
  std::vector<std::string> unused;
  for (const auto& [name, column] : columns_) {
    if (used_.count(name) == 0) unused.push_back(fmt::format("`{}`", name));
  }
  if (unused.empty()) return {};
  return karvo::fail(fmt::format("`columns` names {}, which no sheet has (sheets: {}); no workbook was written",
                                 fmt::join(unused, ", "), fmt::join(sheets_, ", ")));
}

}  // namespace karvo_plugin_xlsx::formats
