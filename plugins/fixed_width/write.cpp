/*
 * Writes one result set as fixed-width records, taking control through a strict order: options
 * become `Settings`, columns are bound to the schema, the encoder is made, and only then is the
 * file created. From there each row is built as UTF-8 text in one buffer, encoded if needed and
 * written, and the file is committed at the very end. Any failure returns early without the
 * commit. `Bound` entries point into `Settings` and `RecordWriter` refers to the file, so both
 * must outlive the row loop.
 */
#include <fmt/format.h>

#include "karvo-arrow/display/value_text.h"
#include "karvo-text/unicode.h"
#include "karvo-textout/encoding.h"
#include "karvo-textout/output_file.h"
#include "plugins/fixed_width/date_pattern.h"
#include "plugins/fixed_width/fields.h"
#include "plugins/fixed_width/fixed_width.h"

namespace karvo_plugin_fixed_width {

namespace plugin = karvo_protocol::plugin;
using karvo_arrow::Array;
using karvo_arrow::TypeId;
using karvo_textout::OutputFile;
using karvo_textout::TextEncoder;

namespace {

// These values stand when an option is absent, so they must match the defaults that `options()`
// publishes.
struct Settings {
  std::vector<Column> columns;
  bool header = false;
  std::string line_ending = "\r\n";
  karvo_textout::TextEncoding encoding{"UTF-8"};
  LineBreaks line_breaks = LineBreaks::Error;
};

// Stops at the first problem. A `header`, `line_ending`, `encoding` or `line_breaks` of the wrong
// JSON type is passed over and the default stays.
karvo::Result<Settings> resolve(const Json& options) {
  Settings settings;
  auto list = options.find("columns");
  if (list == options.end() || !list->is_array()) return karvo::fail("fixed_width output needs a `columns:` list");
  auto resolved = columns(*list);
  if (!resolved) return karvo::unexpected(resolved.error());
  settings.columns = std::move(*resolved);
  if (auto found = options.find("header"); found != options.end() && found->is_boolean()) settings.header = *found;
  if (auto found = options.find("line_ending"); found != options.end() && found->is_string()) {
    settings.line_ending = found->get<std::string>();
  }
  std::string label = "utf-8";
  if (auto found = options.find("encoding"); found != options.end() && found->is_string()) label = *found;
  auto encoding = karvo_textout::lookup_encoding(label);
  if (!encoding) return karvo::fail(fmt::format("unsupported `encoding` `{}`", label));
  settings.encoding = *encoding;
  if (auto found = options.find("line_breaks"); found != options.end() && found->is_string()) {
    const std::string mode = *found;
    if (mode == "replace") {
      settings.line_breaks = LineBreaks::Replace;
    } else if (mode != "error") {
      return karvo::fail(fmt::format("`line_breaks` must be `error` or `replace`, not `{}`", mode));
    }
  }
  return settings;
}

bool is_temporal(TypeId id) {
  return id == TypeId::Timestamp || id == TypeId::Date32 || id == TypeId::Date64 || id == TypeId::Time32 ||
         id == TypeId::Time64;
}

// A value's text: dates through the column's pattern, timestamps without one
// to the second.
std::string rendered(const Array& array, int64_t row, const Column& column) {
  auto text = karvo_arrow::display::value_text(array, row, {' '});
  // The error text takes the value's place, so the write isn't stopped at this point.
  if (!text) return "ERROR: " + text.error();
  const TypeId id = array.type().id;
  if (column.date_pattern && is_temporal(id)) {
    auto parts = parse_date_parts(*text);
    // Text that doesn't split into date parts is used unchanged.
    return parts ? format_date(*column.date_pattern, *parts) : *text;
  }
  if (id == TypeId::Timestamp) {
    const size_t fraction = text->find('.');
    // Drops the fraction but keeps a zone offset: `12:34:56.789+02:00` becomes `12:34:56+02:00`.
    // The search starts at the point, so the hyphens of the date aren't taken for an offset.
    // Without an offset the length is huge, and `erase` limits it to the end of the string.
    if (fraction != std::string::npos) text->erase(fraction, text->find_first_of("+-", fraction) - fraction);
  }
  return *text;
}

// Holds the file by reference and doesn't commit it; that stays with the caller. `encoded_` is a
// member so that its memory is reused from one record to the next.
class RecordWriter {
 public:
  RecordWriter(TextEncoder encoder, OutputFile& file) : encoder_(std::move(encoder)), file_(file) {}
  karvo::Result<void> write(const std::string& record, const std::string& label) {
    // Records are already UTF-8, so this path skips the encoder and can't report an
    // unrepresentable character.
    if (encoder_.encoding().is_utf8()) return file_.write(record);
    encoded_.clear();
    if (!encoder_.encode(record, encoded_)) {
      // The label is how the user finds the bad record: `row 3` or `the header`.
      return karvo::fail(fmt::format("{} has characters that {} can't represent", label, encoder_.encoding().name));
    }
    return file_.write(encoded_);
  }

 private:
  TextEncoder encoder_;
  OutputFile& file_;
  std::string encoded_;
};

// Labels are cut to the column's width and filled with spaces on the right, whatever the column's
// `truncate`, `pad` and `align` say.
std::string header_record(const Settings& settings) {
  std::string record;
  for (const Column& column : settings.columns) {
    std::string label = column.header;
    size_t bytes = 0;
    std::uint64_t length = 0;
    // Width counts characters while the string counts bytes, so it moves one decoded character at
    // a time: `é` adds 2 bytes but 1 to the length. Cutting at `bytes` therefore never splits a
    // character.
    while (bytes < label.size() && length < column.width) {
      bytes += karvo_text::unicode::decode_at(label, bytes).length_bytes;
      ++length;
    }
    label.resize(bytes);
    record += label;
    // The loop stops at the column's width, so this subtraction can't go below zero.
    record.append(column.width - length, ' ');
  }
  return record + settings.line_ending;
}

// `column` points into `Settings::columns`, so that vector mustn't be changed or destroyed while a
// `Bound` is in use.
struct Bound {
  const Column* column;
  Layout layout;
  size_t position;
};

karvo::Result<std::vector<Bound>> bind(const Settings& settings, const karvo_arrow::Schema& schema) {
  std::vector<Bound> bound;
  for (const Column& column : settings.columns) {
    // Names must match exactly, and the first match wins if the schema repeats a name. Several
    // layout columns may bind to the same field, for example to show a date in two formats.
    size_t position = 0;
    while (position < schema.fields.size() && schema.fields[position].name != column.name) ++position;
    if (position == schema.fields.size()) {
      std::vector<std::string> names;
      for (const auto& field : schema.fields) names.push_back(field.name);
      return karvo::fail(fmt::format("column `{}` isn't in the result set (it has: {})", column.name,
                                     fmt::join(names, ", ")));
    }
    auto layout = column.layout(schema.fields[position].type);
    if (!layout) return karvo::unexpected(layout.error());
    bound.push_back({&column, *layout, position});
  }
  return bound;
}

karvo::Result<void> append_field(std::string& record, const Bound& field, const Array& array, int64_t index,
                                 const Settings& settings, std::uint64_t row) {
  const Column& column = *field.column;
  // Nulls skip rendering, so number formatting, alignment and the date pattern don't apply to
  // them.
  if (array.is_null(index) || array.type().id == TypeId::Null) {
    const std::string& fill = column.null_fill ? *column.null_fill : field.layout.pad;
    // Appended as a string because one fill character may take several bytes in UTF-8; the width
    // is the number of repeats.
    for (std::uint64_t i = 0; i < column.width; ++i) record += fill;
    return {};
  }
  const std::string text = rendered(array, index, column);
  const FieldPlace place{row, column.name};
  if (field.layout.kind == Kind::Number) return append_number_field(record, text, field.layout, column.width, place);
  return append_text_field(record, text, field.layout, column.width, column.truncate, settings.line_breaks, place);
}

karvo::Result<void> write_records(plugin::ResultSet& set, const Settings& settings, const std::vector<Bound>& bound,
                                  RecordWriter& writer) {
  // Declared outside the batch loop so that row numbers in errors run on across batches, starting
  // at 1.
  std::uint64_t row = 0;
  std::string record;
  for (;;) {
    auto batch = set.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    // An empty result marks the end of the set, not an error; a batch with no rows just moves on
    // to the next.
    if (!*batch) return {};
    for (int64_t index = 0; index < (*batch)->num_rows; ++index) {
      ++row;
      record.clear();
      for (const Bound& field : bound) {
        auto appended = append_field(record, field, (*batch)->columns[field.position], index, settings, row);
        // The record goes to the writer only once all its fields are appended, so a failing field
        // leaves no partial row.
        if (!appended) return appended;
      }
      record += settings.line_ending;
      auto written = writer.write(record, fmt::format("row {}", row));
      if (!written) return written;
    }
  }
}

}  // namespace

karvo::Result<std::vector<std::string>> FixedWidth::write(const plugin::WriteRequest& request,
                                                          plugin::ResultSets& sets) {
  if (request.result_sets.size() != 1) {
    return karvo::fail(
        fmt::format("fixed_width writes exactly one result set per file, got {}", request.result_sets.size()));
  }
  // Options that aren't an object count as empty and then fail in `resolve()` for want of a
  // `columns` list.
  auto settings = resolve(request.options.is_object() ? request.options : Json::object());
  if (!settings) return karvo::unexpected(settings.error());
  auto set = sets.next_set();
  if (!set) return karvo::unexpected(set.error());
  // The request announced one set, but the stream can still turn out to hold none.
  if (!*set) return karvo::fail("fixed_width writes exactly one result set per file, got 0");
  auto bound = bind(*settings, (*set)->schema());
  if (!bound) return karvo::unexpected(bound.error());
  // Made before the file, so an encoding that can't be set up leaves the path untouched.
  auto encoder = TextEncoder::make(settings->encoding);
  if (!encoder) return karvo::unexpected(encoder.error());
  auto file = OutputFile::create(request.path);
  if (!file) return karvo::unexpected(file.error());
  RecordWriter writer(std::move(*encoder), *file);
  if (settings->header) {
    auto written = writer.write(header_record(*settings), "the header");
    if (!written) return karvo::unexpected(written.error());
  }
  auto written = write_records(**set, *settings, *bound, writer);
  if (!written) return karvo::unexpected(written.error());
  // Reached only after the last row is written; its own failure is reported too, so the path is
  // returned only for a committed file.
  auto committed = file->commit();
  if (!committed) return karvo::unexpected(committed.error());
  return std::vector<std::string>{request.path};
}

}  // namespace karvo_plugin_fixed_width
