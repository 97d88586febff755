// Our own CSV reader: comma separator, double quotes with doubled quotes
// inside, no escape character, LF, CR LF or CR line ends, blank lines skipped.
// Text after a closing quote is kept, as lenient readers do; a quote left
// open at the end of the file is an error, never a silently merged record.
#include <fmt/format.h>

#include "karvo-core/lookups/formats.h"
#include "karvo-text/unicode.h"

namespace karvo_core::lookups {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Record {
  std::vector<std::string> fields;
  std::uint64_t line = 0;
  std::uint64_t byte = 0;
};

class CsvScanner {
 public:
  // Keeps a view and no copy, so the text must outlive the scanner.
  explicit CsvScanner(std::string_view text) : text_(text) {}

  /// The next record, none at the end, or an error text.
  karvo::Result<std::optional<Record>> next() {
    Record record;
    record.line = line_;
    while (pos_ < text_.size() && is_line_end(text_[pos_])) skip_line_end();
    // Blank lines after the last record are used up by now, so they don't produce an empty record.
    if (pos_ == text_.size()) return std::optional<Record>();
    record.byte = pos_;
    // The header counts as well, so the first data row is record 2 in error texts.
    ++records_;
    // After a comma another field is read even at the end of the text, so `a,` gives two fields,
    // the second empty.
    for (;;) {
      auto field = read_field(record);
      if (!field) return karvo::fail(std::move(field.error()));
      record.fields.push_back(std::move(*field));
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // read_field stops only at a comma, a line end or the end of the text, so what stands here
      // is a line end.
      if (pos_ < text_.size()) skip_line_end();
      return std::optional<Record>(std::move(record));
    }
  }

  std::uint64_t records() const { return records_; }

 private:
  static bool is_line_end(char c) { return c == '\n' || c == '\r'; }

  void skip_line_end() {
    // CR LF is passed as one line end, so line_ goes up by one and not by two.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  // Traced on `"a""b"c,`: the doubled quote adds one quote, the next one closes, and the last loop
  // adds the rest, giving `a"bc` with pos_ on the comma.
  karvo::Result<std::string> read_field(const Record& record) {
    std::string field;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ == text_.size()) {
          return karvo::fail(
              fmt::format("CSV error: record {} (line {}, byte {}): quoted field is never closed",
                          records_, record.line, record.byte));
        }
        const char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field += '"';
            ++pos_;
            continue;
          }
          break;
        }
        // Line ends inside quotes stay in the field but still count. For CR LF the CR is passed
        // over and the LF does the counting.
        if (c == '\n' || (c == '\r' && !(pos_ < text_.size() && text_[pos_] == '\n'))) ++line_;
        field += c;
      }
    }
    // Reads unquoted fields as well as text after a closing quote. A quote met here is an ordinary
    // character.
    while (pos_ < text_.size() && text_[pos_] != ',' && !is_line_end(text_[pos_]))
      field += text_[pos_++];
    return field;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
};

}  // namespace

karvo::Result<RawRows> read_csv(std::string_view text) {
  // Left in place, the mark would join the first column name or hide its opening quote.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  CsvScanner scanner(text);
  RawRows raw;
  auto header = scanner.next();
  if (!header) return karvo::fail(std::move(header.error()));
  // Text without any record is no error and gives no columns and no rows.
  if (!*header) return raw;
  for (const std::string& name : (*header)->fields) {
    // Only header names are trimmed; values keep their spaces.
    raw.columns.emplace_back(karvo_text::unicode::trim(name));
  }
  for (;;) {
    auto record = scanner.next();
    if (!record) return karvo::fail(std::move(record.error()));
    if (!*record) return raw;
    const Record& r = **record;
    if (r.fields.size() != raw.columns.size()) {
      return karvo::fail(
          fmt::format("CSV error: record {} (line {}, byte {}): found record with {} fields, but "
                      "the previous record has {} fields",
                      scanner.records(), r.line, r.byte, r.fields.size(), raw.columns.size()));
    }
    RawRow row{fmt::format("line {}", r.line), {}};
    for (const std::string& field : r.fields) {
      // An empty field becomes an absent value, and `""` is treated the same because the quotes
      // are gone by now.
      row.values.push_back(field.empty() ? std::nullopt : std::optional<std::string>(field));
    }
    raw.rows.push_back(std::move(row));
  }
}

}  // namespace karvo_core::lookups
