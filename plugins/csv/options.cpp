/*
 * Turns the JSON options of a write into an Options value and applies its quoting rules to single
 * fields. Resolving never fails: what it can't use becomes a default, and complaints about the
 * encoding come from validation, which reads the raw JSON separately. The writer resolves once and
 * then sends header names and cells through append_field. The option keys and defaults offered to
 * callers are listed apart from the code that reads them, so the two must be changed together.
 */
#include <fmt/format.h>

#include "karvo-textout/encoding.h"
#include "karvo-textout/encoding_option.h"
#include "plugins/csv/delimited.h"

namespace karvo_plugin_csv {

namespace msg = karvo_protocol::msg;
using msg::OptionField;
using msg::OptionType;
using karvo_textout::lookup_encoding;
using karvo_textout::TextEncoding;

namespace {

// A missing key and a value of another kind both give the fallback. An empty string is still a
// string and is returned, so `"quote": ""` really means no quote.
std::string string_option(const msg::Json& options, const char* name, std::string fallback) {
  auto found = options.find(name);
  if (found == options.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

bool bool_option(const msg::Json& options, const char* name, bool fallback) {
  auto found = options.find(name);
  if (found == options.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

// The match is exact and case-sensitive, so `ALL` or `bogus` gives Minimal.
Quoting quoting_of(const std::string& text) {
  if (text == "all") return Quoting::All;
  if (text == "strings") return Quoting::Strings;
  if (text == "none") return Quoting::None;
  return Quoting::Minimal;
}

// One pass for the usual one-byte delimiter and quote; whole texts otherwise.
bool contains_special(std::string_view text, std::string_view delimiter, std::string_view quote) {
  if (delimiter.size() == 1 && quote.size() == 1) {
    const char d = delimiter[0], q = quote[0];
    for (char c : text) {
      // Both line break characters count whatever `line_ending` is, because a reader may end a
      // record at either.
      if (c == d || c == q || c == '\n' || c == '\r') return true;
    }
    return false;
  }
  // Searching for an empty text matches at position 0, so without the emptiness checks an empty
  // delimiter or quote would mark every field as needing quotes.
  return (!delimiter.empty() && text.find(delimiter) != std::string_view::npos) ||
         (!quote.empty() && text.find(quote) != std::string_view::npos) ||
         text.find_first_of("\n\r") != std::string_view::npos;
}

OptionField with_default(OptionField field, msg::Json value) {
  field.default_value = std::move(value);
  return field;
}

}  // namespace

Options Options::resolve(const msg::Json& options) {
  Options resolved;
  // Anything but an object, such as a JSON null, gives all defaults.
  if (!options.is_object()) return resolved;
  resolved.delimiter = string_option(options, "delimiter", resolved.delimiter);
  resolved.quote = string_option(options, "quote", resolved.quote);
  resolved.line_ending = string_option(options, "line_ending", resolved.line_ending);
  resolved.null_text = string_option(options, "null", resolved.null_text);
  resolved.header = bool_option(options, "header", resolved.header);
  resolved.byte_order_mark = bool_option(options, "byte_order_mark", resolved.byte_order_mark);
  resolved.quoting = quoting_of(string_option(options, "quoting", "minimal"));
  // A label that lookup refuses becomes UTF-8 without an error here; `validate` is what reports
  // it.
  resolved.encoding = lookup_encoding(string_option(options, "encoding", "utf-8")).value_or(TextEncoding{"UTF-8"});
  return resolved;
}

karvo::Result<void> Options::append_field(std::string& line, std::string_view text, bool text_column,
                                          std::uint64_t row, std::string_view column) const {
  // This looks at content alone; the quoting mode then adds to the answer or, for None, turns it
  // into an error.
  const bool needs_quoting = contains_special(text, delimiter, quote);
  bool quoted = needs_quoting;
  switch (quoting) {
    case Quoting::Minimal:
      break;
    case Quoting::All:
      quoted = true;
      break;
    case Quoting::Strings:
      // Content still counts for other columns: with `-` as the delimiter, the number -7 is
      // quoted.
      quoted = needs_quoting || text_column;
      break;
    case Quoting::None:
      if (needs_quoting) {
        // Returns before anything is appended, so `line` is as the caller passed it.
        return karvo::fail(fmt::format(
            "row {}, column `{}`: the value contains the delimiter, quote or a line break, which `quoting: none` "
            "can't represent",
            row, column));
      }
      quoted = false;
      break;
  }
  if (!quoted) {
    line.append(text);
    return {};
  }
  line.append(quote);
  // An empty quote would be found again at the same position each time, and the loop below would
  // never end.
  if (quote.empty()) {
    line.append(text);
  } else {
    size_t from = 0;
    // Copies up to and including each quote, then adds a second one. For `it's` with a single
    // quote as the quote, the match is at 2: `it'` and another quote go in, `from` becomes 3, and
    // the rest `s` follows after the loop.
    for (size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote, from)) {
      line.append(text.substr(from, at + quote.size() - from));
      line.append(quote);
      from = at + quote.size();
    }
    line.append(text.substr(from));
  }
  line.append(quote);
  return {};
}

karvo::Result<std::string> Options::field(std::string_view text, bool text_column, std::uint64_t row,
                                          std::string_view column) const {
  std::string out;
  auto appended = append_field(out, text, text_column, row, column);
  if (!appended) return karvo::unexpected(appended.error());
  return out;
}

bool is_text_column(const karvo_arrow::DataType& type) {
  using karvo_arrow::TypeId;
  // There is no default label, so compilers that check enum switches can point out a newly added
  // type that is not sorted here.
  switch (type.id) {
    case TypeId::Null:
    case TypeId::Boolean:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return false;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
      return true;
  }
  // Reached only by a value outside the cases above, which then counts as text and is quoted in
  // Strings mode.
  return true;
}

// The choices are what callers are offered, not a limit: `resolve` takes any string as a line
// ending and any length of delimiter or quote.
std::vector<OptionField> Delimited::options() const {
  return {
      with_default(OptionField::make("delimiter", OptionType::Char, "separates fields"), ","),
      with_default(OptionField::make("quote", OptionType::Char, "wraps quoted fields; doubled inside them"), "\""),
      with_default(OptionField::make("quoting", OptionType::String,
                                     "which fields are quoted: only where needed, all, text columns, or none")
                       .with_choices({"minimal", "all", "strings", "none"}),
                   "minimal"),
      with_default(OptionField::make("header", OptionType::Boolean, "write the column names first"), true),
      with_default(OptionField::make("line_ending", OptionType::String, "ends each line").with_choices({"\n", "\r\n"}),
                   "\r\n"),
      with_default(OptionField::make("encoding", OptionType::String, "text encoding, e.g. utf-8, latin1, windows-1252"),
                   "utf-8"),
      with_default(OptionField::make("null", OptionType::String, "written for a null value"), ""),
      with_default(OptionField::make("byte_order_mark", OptionType::Boolean, "start a UTF-8 file with a byte order mark"),
                   false),
  };
}

std::vector<std::string> Delimited::validate(const msg::Json& options) const { return karvo_textout::encoding_errors(options); }

std::vector<karvo_protocol::plugin::Plugin> plugins() {
  std::vector<karvo_protocol::plugin::Plugin> served;
  for (const char* name : {"csv", "delimited"}) {
    // Each name gets its own Delimited, owned by its plugin entry.
    served.push_back({name, std::string(kPluginVersion), {}, std::unique_ptr<karvo_protocol::plugin::Format>(std::make_unique<Delimited>())});
  }
  return served;
}

}  // namespace karvo_plugin_csv
