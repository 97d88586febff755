// Reading one lookup: choose the format reader by extension, check the column
// names against the configuration, then convert each value by its column's
// type. The first problem ends the read; no partial table leaves here.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "karvo-core/lookups/formats.h"
#include "karvo-text/unicode.h"

namespace karvo_core::lookups {
namespace {

// Changes only A to Z and leaves other bytes alone, so multi-byte UTF-8 characters survive and the
// locale plays no part.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Loads the whole file, then decodes it once from end to end, which is what lets the text readers
// take their input as checked. An empty file gives an empty string.
karvo::Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // This overload of exists doesn't throw; if the query itself fails, the result is false and
    // the message says the file does not exist.
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    return karvo::fail(exists ? fmt::format("cannot open `{}`", file.string())
                              : fmt::format("`{}` does not exist", file.string()));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return karvo::fail(fmt::format("cannot read `{}`", file.string()));
  std::string text = std::move(buffer).str();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = karvo_text::unicode::decode_at(text, pos);
    // The length tells a malformed byte from a real U+FFFD in the file, which takes three bytes in
    // UTF-8 and passes. `pos` counts from 0, so "a\n\xFF" is reported at byte 2.
    if (decoded.scalar == U'\uFFFD' && decoded.length_bytes == 1) {
      return karvo::fail(fmt::format("`{}` is not valid UTF-8 (byte {})", file.string(), pos));
    }
    pos += decoded.length_bytes;
  }
  return text;
}

karvo::Result<RawRows> read_raw(const std::filesystem::path& root, const Lookup& lookup) {
  std::string ext = lookup.path.extension().string();
  // extension() keeps its dot, hence substr(1); lowering the rest makes "m.CSV" a csv lookup.
  ext = lower_ascii(ext.empty() ? ext : ext.substr(1));
  const std::filesystem::path file = root / lookup.path;
  if (ext == "xls" || ext == "xlsx") return read_workbook(file, lookup.sheet);
  if (ext == "csv" || ext == "json" || ext == "jsonl") {
    auto text = read_utf8_file(file);
    if (!text) return karvo::fail(std::move(text.error()));
    if (ext == "csv") return read_csv(*text);
    if (ext == "json") return read_json(*text);
    return read_jsonl(*text);
  }
  // Any other extension, or none, means the rows come from `lookup.rows`; `file` is not opened on
  // this path.
  if (!lookup.rows || !lookup.rows->is_array())
    return karvo::fail("a .yml lookup's rows must be a list of maps");
  std::vector<nlohmann::ordered_json> values(lookup.rows->begin(), lookup.rows->end());
  return read_objects(values);
}

// Checks the form by hand first, an optional sign and then digits only, and leaves the range to
// from_chars. "+-5" fails the digit check; "9223372036854775808" passes it but overflows, and both
// end in the same message. The minus stays in the text handed to from_chars, so the lowest int64
// can be read too.
karvo::Result<std::int64_t> to_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  std::int64_t value = 0;
  // `all_digits` implies at least one digit, so text.front() is valid below.
  if (all_digits) {
    // from_chars reads a minus sign but not a plus sign.
    std::string_view signed_text = text.front() == '+' ? digits : text;
    auto [end, ec] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return value;
  }
  return karvo::fail(fmt::format("`{}` isn't an integer", text));
}

// Drops one leading plus, then requires from_chars to use up the rest: "+.5" gives 0.5, while
// "1,5" stops at the comma and "0x10" at the x, so both fail.
karvo::Result<double> to_number(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // from_chars reads a leading minus but never a second sign after a plus.
  const bool sign_again =
      text.starts_with('+') && !body.empty() && (body.front() == '-' || body.front() == '+');
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // An out-of-range result isn't refused yet, because its text is still a well-formed number; too
  // large and too small are told apart below.
  if (body.empty() || sign_again || end != body.data() + body.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return karvo::fail(fmt::format("`{}` isn't a number", text));
  }
  // Out of range: strtod says whether it overflowed (infinite) or underflowed (towards zero).
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(body).c_str(), nullptr);
  // Catches "inf" and "nan", which from_chars accepts, as well as overflow such as "1e400".
  // "1e-400" has become 0 by now and passes. This keeps the promise that a double in a Cell is
  // finite.
  if (!std::isfinite(value)) return karvo::fail(fmt::format("`{}` isn't a finite number", text));
  return value;
}

karvo::Result<bool> to_boolean(std::string_view text) {
  const std::string lower = lower_ascii(text);
  if (lower == "true" || lower == "yes" || lower == "y" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "n" || lower == "0") return false;
  return karvo::fail(fmt::format("`{}` isn't a boolean (true/false)", text));
}

/// Reads an optionally signed run of digits of at most `max_digits`.
std::optional<int> read_number(std::string_view& text, std::size_t max_digits, bool allow_sign) {
  // `text` is the caller's cursor: it moves past what was read, and a sign is consumed even when
  // no digit follows and the result is none.
  bool negative = false;
  if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t count = 0;
  int value = 0;
  // Digits beyond `max_digits` stay in `text` for the caller to trip over: in "2024-123-01" the
  // month reads 12, and the 3 left behind is not the dash to_date expects.
  while (count < text.size() && count < max_digits && text[count] >= '0' && text[count] <= '9') {
    value = value * 10 + (text[count] - '0');
    ++count;
  }
  if (count == 0) return std::nullopt;
  text.remove_prefix(count);
  return negative ? -value : value;
}

// Reads year, dash, month, dash, day from `rest`, each step only if the one before it matched, so
// a failure anywhere leaves `day` empty. Leading zeros are optional: "2024-2-9" is 9 February
// 2024.
karvo::Result<std::chrono::year_month_day> to_date(std::string_view text) {
  constexpr std::size_t kYearDigits = 5;
  constexpr std::size_t kMonthDayDigits = 2;
  std::string_view rest = text;
  const auto year = read_number(rest, kYearDigits, true);
  // The comma expression removes the dash and yields true; && makes sure that happens only when a
  // dash is there.
  const bool dash1 = year && rest.starts_with('-') && (rest.remove_prefix(1), true);
  const auto month = dash1 ? read_number(rest, kMonthDayDigits, false) : std::nullopt;
  const bool dash2 = month && rest.starts_with('-') && (rest.remove_prefix(1), true);
  const auto day = dash2 ? read_number(rest, kMonthDayDigits, false) : std::nullopt;
  // Leftover text makes the value invalid: "2024-02-29T00:00" parses up to the day but leaves
  // "T00:00".
  if (day && rest.empty()) {
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The digits alone don't make a calendar date; ok() turns down month 13 and 29 February 2023.
    if (date.ok()) return date;
  }
  return karvo::fail(fmt::format("`{}` isn't a date (YYYY-MM-DD)", text));
}

// Strings keep their outer spaces. The other types are converted from the trimmed text, which is
// also what their errors quote: " inf " is reported as `inf`.
karvo::Result<Cell> to_cell(const std::string& value, ColType type) {
  if (type == ColType::String) return Cell(value);
  const std::string_view trimmed = karvo_text::unicode::trim(value);
  switch (type) {
    case ColType::String:
      break;
    case ColType::Integer: {
      auto v = to_integer(trimmed);
      if (!v) return karvo::fail(std::move(v.error()));
      return Cell(*v);
    }
    case ColType::Number: {
      auto v = to_number(trimmed);
      if (!v) return karvo::fail(std::move(v.error()));
      return Cell(*v);
    }
    case ColType::Boolean: {
      auto v = to_boolean(trimmed);
      if (!v) return karvo::fail(std::move(v.error()));
      return Cell(*v);
    }
    case ColType::Date: {
      auto v = to_date(trimmed);
      if (!v) return karvo::fail(std::move(v.error()));
      return Cell(*v);
    }
  }
  return Cell(value);
}

// Returns one type per data column, in the data's order, so that read can index types and columns
// together. A column the configuration doesn't mention is a String.
karvo::Result<std::vector<ColType>> column_types(const RawRows& raw, const Lookup& lookup) {
  for (const std::string& name : raw.columns) {
    if (!is_ident(name)) {
      return karvo::fail(
          fmt::format("column `{}`: names must be letters, digits and `_`, not starting with a "
                      "digit, so SQL can use them unquoted",
                      name));
    }
  }
  // A declared name missing from the data is an error, not ignored, so a misspelt column can't
  // silently stay a String.
  for (const auto& [name, type] : lookup.columns) {
    if (std::find(raw.columns.begin(), raw.columns.end(), name) == raw.columns.end()) {
      return karvo::fail(fmt::format("the config types column `{}`, which isn't in the data ({})",
                                     name, fmt::join(raw.columns, ", ")));
    }
  }
  std::vector<ColType> types;
  for (const std::string& name : raw.columns) {
    const auto declared = lookup.columns.find(name);
    types.push_back(declared == lookup.columns.end() ? ColType::String : declared->second);
  }
  return types;
}

}  // namespace

// Names are settled before any value is converted, so a bad column name is reported ahead of a bad
// value. Rows are then converted in order, left to right.
karvo::Result<Table> read(const std::filesystem::path& root, const Lookup& lookup) {
  auto raw = read_raw(root, lookup);
  if (!raw) return karvo::fail(std::move(raw.error()));
  auto types = column_types(*raw, lookup);
  if (!types) return karvo::fail(std::move(types.error()));
  Table table{raw->columns, std::move(*types), {}};
  table.rows.reserve(raw->rows.size());
  for (const RawRow& raw_row : raw->rows) {
    std::vector<Cell> row;
    row.reserve(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      // Rows shorter than the column list are filled up with Null. The conditional yields a
      // temporary optional, which the const reference keeps alive for this pass of the loop.
      const auto& value = i < raw_row.values.size() ? raw_row.values[i] : std::nullopt;
      // No value means Null whatever the column's type; to_cell only sees text that is present.
      if (!value) {
        row.emplace_back(Null{});
        continue;
      }
      auto cell = to_cell(*value, table.types[i]);
      if (!cell)
        return karvo::fail(
            fmt::format("{}, column `{}`: {}", raw_row.label, table.columns[i], cell.error()));
      row.push_back(std::move(*cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace karvo_core::lookups
