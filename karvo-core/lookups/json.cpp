// JSON and JSON-lines lookups, and the object rows they share with YAML
// lookups. nlohmann's exceptions stop here; its messages lose only their
// "[json.exception...]" prefix, keeping the line and column they name.
#include <fmt/format.h>

#include "karvo-core/lookups/formats.h"
#include "karvo-core/lookups/number_text.h"
#include "karvo-text/unicode.h"

namespace karvo_core::lookups {
namespace {

using Json = nlohmann::ordered_json;

karvo::Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    std::string message = e.what();
    if (message.starts_with("[json.exception.")) {
      const std::size_t close = message.find("] ");
      if (close != std::string::npos) message.erase(0, close + 2);
    }
    return karvo::fail(std::move(message));
  }
}

/// The raw text of one plain value; none for null and the empty string.
karvo::Result<std::optional<std::string>> plain_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return std::optional<std::string>();
    case Json::value_t::boolean:
      return std::optional<std::string>(value.get<bool>() ? "true" : "false");
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
    // fetched as its own type; fetched as int64, a value above 9223372036854775807 would come out
    // wrong.
    case Json::value_t::number_integer:
      return std::optional<std::string>(std::to_string(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return std::optional<std::string>(std::to_string(value.get<std::uint64_t>()));
    case Json::value_t::number_float:
      // A float stays recognisable in its text: 3.0 becomes "3.0", which an Integer column later
      // refuses.
      return std::optional<std::string>(shortest_text(value.get<double>()));
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
    }
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      break;
  }
  // The error text is empty because read_objects only looks at the failure and words its own
  // message with row and column.
  return karvo::fail(std::string());
}

}  // namespace

// Goes over the values twice, since a later object can add a column that earlier rows need a slot
// for: {"b": 1}, {"a": 2} gives columns b, a and rows (1, none), (none, 2).
karvo::Result<RawRows> read_objects(const std::vector<Json>& values) {
  RawRows raw;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Has to come before items(), which on an array would offer the indexes as keys; the second
    // pass also relies on it when calling find.
    if (!values[i].is_object())
      return karvo::fail(fmt::format("entry {}: each row must be an object", i + 1));
    for (const auto& [key, value] : values[i].items()) {
      if (std::find(raw.columns.begin(), raw.columns.end(), key) == raw.columns.end())
        raw.columns.push_back(key);
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    RawRow row{fmt::format("entry {}", i + 1), {}};
    for (const std::string& column : raw.columns) {
      const auto found = values[i].find(column);
      if (found == values[i].end()) {
        // A missing key still takes a slot, so values stay in step with columns.
        row.values.emplace_back();
        continue;
      }
      auto text = plain_text(*found);
      if (!text) {
        return karvo::fail(fmt::format("{}, column `{}`: values must be plain, not lists or maps",
                                       row.label, column));
      }
      row.values.push_back(std::move(*text));
    }
    raw.rows.push_back(std::move(row));
  }
  return raw;
}

karvo::Result<RawRows> read_json(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return karvo::fail(fmt::format("invalid JSON: {}", document.error()));
  if (!document->is_array()) return karvo::fail("a .json lookup must be an array of objects");
  std::vector<Json> values(document->begin(), document->end());
  return read_objects(values);
}

karvo::Result<RawRows> read_jsonl(std::string_view text) {
  std::vector<Json> values;
  std::uint64_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline `end` is npos: substr took the whole rest, and all of it is removed
    // here so that the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines are skipped, so a syntax error names the line in the file, while
    // read_objects numbers only the records kept.
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (karvo_text::unicode::trim(line).empty()) continue;
    auto value = parse_json(line);
    if (!value)
      return karvo::fail(fmt::format("line {}: invalid JSON: {}", line_number, value.error()));
    values.push_back(std::move(*value));
  }
  return read_objects(values);
}

}  // namespace karvo_core::lookups
