/*
 * Streams one result set into a delimited text file, a line at a time. The entry point resolves
 * the options, takes the set and creates the file; then come the byte order mark, the header and
 * the batches. Each row is built in a reused string and handed to an Encoder, which ends, counts,
 * encodes and writes it. The row number and the per-column day caches outlive the batches, and the
 * file is committed only after the last line, so an error on the way returns before the commit.
 */
#include <fmt/format.h>

#include <charconv>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/display/value_text.h"
#include "karvo-textout/output_file.h"
#include "plugins/csv/delimited.h"

namespace karvo_plugin_csv {

namespace plugin = karvo_protocol::plugin;
using karvo_arrow::Array;
using karvo_arrow::DataType;
using karvo_arrow::TypeId;
using karvo_textout::OutputFile;
using karvo_textout::TextEncoder;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writes lines: ending appended, encoded, counted. A line that can't be
// encoded is not written at all.
class Encoder {
 public:
  Encoder(const Options& options, TextEncoder text_encoder, OutputFile& file)
      : options_(options), text_encoder_(std::move(text_encoder)), file_(file) {}

  // Appends the ending to the caller's own string, so a caller that reuses it must clear it before
  // the next line.
  karvo::Result<void> line(std::string& text) {
    ++lines_;
    text.append(options_.line_ending);
    if (text_encoder_.encoding().is_utf8()) return file_.write(text);
    encoded_.clear();
    if (!text_encoder_.encode(text, encoded_)) {
      return karvo::fail(
          fmt::format("line {} has characters that {} can't represent", lines_, text_encoder_.encoding().name));
    }
    return file_.write(encoded_);
  }

 private:
  // Held by reference, like the file, so both must outlive the Encoder.
  const Options& options_;
  TextEncoder text_encoder_;
  OutputFile& file_;
  std::uint64_t lines_ = 0;
  std::string encoded_;
};

// A zone the renderer doesn't know fails the whole write, not each row.
karvo::Result<void> check_renderable(const DataType& type) {
  // Only a timestamp with a zone can have this problem. Rendering one probe value of the same type
  // brings the error out early; otherwise write_batch would put an error text in each cell.
  if (type.id != TypeId::Timestamp || !type.timezone) return {};
  karvo_arrow::ArrayBuilder probe(type);
  probe.append_int(0);
  auto text = karvo_arrow::display::value_text(probe.finish(), 0);
  if (!text) return karvo::unexpected(text.error());
  return {};
}

// Points into one batch and into the day caches, so it is valid only within a single write_batch
// call.
struct Column {
  const Array* array;
  std::string_view name;
  bool text;
  /// Rendered cells can't hold the delimiter, quote or a line break.
  bool plain;
  /// Kept from batch to batch, one per column.
  karvo_arrow::display::DayCache* day;
};

// Values other than texts render from a small alphabet (digits, signs,
// separators, hex, true/false, NaN/inf); when the delimiter and quote share
// no byte with it, those cells need no scan for characters to quote.
bool renders_plain(const DataType& type, const Options& options) {
  // Texts can hold any character, and a Null column prints the caller's own null text, so neither
  // can be promised to be plain.
  if (type.id == TypeId::Utf8 || type.id == TypeId::LargeUtf8 || type.id == TypeId::Null) return false;
  constexpr std::string_view kAlphabet = "0123456789abcdefilnrstuENT+-.: ";
  const auto shares = [&](std::string_view text) { return text.find_first_of(kAlphabet) != std::string_view::npos; };
  // With `,` and `"` nothing is shared and cells skip the scan. With `-` as the delimiter the scan
  // stays, since -7 contains it.
  return !shares(options.delimiter) && !shares(options.quote);
}

// A cell of a plain column, rendered straight into the line; the caller
// falls back to the scanning path when rendering fails.
bool append_plain_cell(std::string& line, const Column& column, int64_t index, const Options& options,
                       const karvo_arrow::display::Options& display) {
  const size_t start = line.size();
  // The same choice as append_field makes for text without special characters; None has nothing to
  // refuse here.
  const bool quoted = options.quoting == Quoting::All || (options.quoting == Quoting::Strings && column.text);
  if (quoted) line.append(options.quote);
  if (!karvo_arrow::display::append_value_text(line, *column.array, index, display, *column.day)) {
    // Takes back the opening quote and any partial text, so the fallback doesn't write the cell
    // twice.
    line.resize(start);
    return false;
  }
  if (quoted) line.append(options.quote);
  return true;
}

karvo::Result<void> write_batch(const karvo_arrow::RecordBatch& batch, const Options& options, Encoder& encoder,
                                std::uint64_t& row, std::vector<karvo_arrow::display::DayCache>& days) {
  // Must come before the loop takes addresses of the elements, since growing the vector can move
  // them. Later batches of the same width keep their caches.
  days.resize(batch.columns.size());
  std::vector<Column> columns;
  for (size_t i = 0; i < batch.columns.size(); ++i) {
    auto renderable = check_renderable(batch.columns[i].type());
    if (!renderable) return renderable;
    const DataType& type = batch.columns[i].type();
    columns.push_back(
        {&batch.columns[i], batch.schema.fields[i].name, is_text_column(type), renders_plain(type, options), &days[i]});
  }
  const karvo_arrow::display::Options display{' '};
  std::string line;
  std::string cell;
  for (int64_t index = 0; index < batch.num_rows; ++index) {
    // Counted before the cells, so the first data row is 1 and 0 stays free for the header.
    ++row;
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line.append(options.delimiter);
      const Array& array = *columns[i].array;
      if (array.type().id == TypeId::Null) {
        auto field = options.append_field(line, options.null_text, false, row, columns[i].name);
        if (!field) return field;
        continue;
      }
      if (array.is_null(index)) {
        // Written bare in every quoting mode, so under `all` a null differs from an empty string,
        // which gets quotes.
        line.append(options.null_text);
        continue;
      }
      if (columns[i].plain && append_plain_cell(line, columns[i], index, options, display)) continue;
      // Integers and texts skip the general renderer's string: they are most cells.
      if (array.type().id == TypeId::Int64) {
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion can't
        // run out of room and its error code isn't needed.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, array.value<int64_t>(index)).ptr;
        auto field = options.append_field(line, std::string_view(digits, static_cast<size_t>(end - digits)),
                                          columns[i].text, row, columns[i].name);
        if (!field) return field;
        continue;
      }
      if (array.type().id == TypeId::Utf8 || array.type().id == TypeId::LargeUtf8) {
        auto field = options.append_field(line, array.bytes_value(index), columns[i].text, row, columns[i].name);
        if (!field) return field;
        continue;
      }
      cell.clear();
      auto text = karvo_arrow::display::append_value_text(cell, array, index, display, *columns[i].day);
      // A cell that can't be rendered doesn't stop the write: its error text replaces any partial
      // output and is then quoted like other content.
      if (!text) cell = "ERROR: " + text.error();
      auto field = options.append_field(line, cell, columns[i].text, row, columns[i].name);
      if (!field) return field;
    }
    auto written = encoder.line(line);
    if (!written) return written;
  }
  return {};
}

karvo::Result<void> write_header(const karvo_arrow::Schema& schema, const Options& options, Encoder& encoder) {
  std::string line;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i > 0) line.append(options.delimiter);
    // Names are passed as text, so Strings mode quotes all of them, and row 0 marks the header in
    // errors.
    auto field = options.append_field(line, schema.fields[i].name, true, 0, schema.fields[i].name);
    if (!field) return field;
  }
  return encoder.line(line);
}

karvo::Result<void> write_rows(plugin::ResultSet& set, const Options& options, OutputFile& file) {
  auto text_encoder = TextEncoder::make(options.encoding);
  if (!text_encoder) return karvo::unexpected(text_encoder.error());
  // Goes straight to the file ahead of every line, so it is not counted as one. For other
  // encodings the option has no effect.
  if (options.byte_order_mark && options.encoding.is_utf8()) {
    auto written = file.write(kByteOrderMark);
    if (!written) return written;
  }
  Encoder encoder(options, std::move(*text_encoder), file);
  if (options.header) {
    auto header = write_header(set.schema(), options, encoder);
    if (!header) return header;
  }
  // Declared outside the loop so that row numbers run on and the day caches survive from batch to
  // batch.
  std::uint64_t row = 0;
  std::vector<karvo_arrow::display::DayCache> days;
  for (;;) {
    auto batch = set.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    // A missing batch is the normal end of the set, unlike the error checked just before.
    if (!*batch) return {};
    auto written = write_batch(**batch, options, encoder, row, days);
    if (!written) return written;
  }
}

}  // namespace

karvo::Result<std::vector<std::string>> Delimited::write(const plugin::WriteRequest& request,
                                                         plugin::ResultSets& sets) {
  // Checked on the announced sets before any file is created.
  if (request.result_sets.size() != 1) {
    return karvo::fail(fmt::format("`{}` writes exactly one result set per file, got {}", request.format,
                                   request.result_sets.size()));
  }
  const Options options = Options::resolve(request.options);
  auto set = sets.next_set();
  if (!set) return karvo::unexpected(set.error());
  // The announced count can be 1 while the stream yields no set, so that case is refused here as
  // well.
  if (!*set) return karvo::fail(fmt::format("`{}` writes exactly one result set per file, got 0", request.format));
  auto file = OutputFile::create(request.path);
  if (!file) return karvo::unexpected(file.error());
  auto written = write_rows(**set, options, *file);
  if (!written) return karvo::unexpected(written.error());
  // Must follow the last line: the earlier error returns skip it, and so a failed write leaves
  // nothing at the requested path.
  auto committed = file->commit();
  if (!committed) return karvo::unexpected(committed.error());
  return std::vector<std::string>{request.path};
}

}  // namespace karvo_plugin_csv
