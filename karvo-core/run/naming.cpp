// Naming result sets and the output file: every result set takes its query
// entry's tab name and output settings (checked against Excel's sheet-name
// rules when the format writes a workbook); --output-path and --output-name
// rewrite the destination paths, and the output file name comes from
// --output-name, the first destination path, or the report's name.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "karvo-core/formats/formats.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-text/case_fold.h"
#include "karvo-text/unicode.h"

namespace karvo_core::run {
namespace {

constexpr std::size_t kMaxSheetNameChars = 31;
constexpr std::string_view kForbiddenSheetChars = "[]:*?/\\";
// Kept in lower case because is_reserved lowers the candidate's letters before comparing.
constexpr std::string_view kReservedSheetName = "history";

// Lowers just `A` to `Z`, independent of the locale, which is enough for an ASCII word. The length
// check comes first, so the index stays inside both texts.
bool is_reserved(std::string_view name) {
  if (name.size() != kReservedSheetName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kReservedSheetName[i]) return false;
  }
  return true;
}

/// The first of the first four sheet-name rules that `name` breaks.
std::optional<std::string> sheet_name_error(std::string_view name) {
  // The limit applies to Unicode scalars, not bytes: 31 letters of two bytes each pass, though
  // they take 62 bytes.
  const std::size_t chars = karvo_text::unicode::count_scalars(name);
  if (chars < 1 || chars > kMaxSheetNameChars) {
    return fmt::format("sheet name `{}` must be 1 to 31 characters long", name);
  }
  // Going byte by byte is enough in UTF-8, where an ASCII character never occurs inside a longer
  // sequence.
  for (char c : name) {
    if (kForbiddenSheetChars.find(c) != std::string_view::npos) {
      return fmt::format("sheet name `{}` contains `{}`, which Excel doesn't allow in sheet names", name, c);
    }
  }
  // front() and back() need a non-empty name, which the length check above has ensured.
  if (name.front() == '\'' || name.back() == '\'') {
    return fmt::format("sheet name `{}` can't start or end with an apostrophe", name);
  }
  if (is_reserved(name)) return std::string("`History` is reserved by Excel and can't be a sheet name");
  return std::nullopt;
}

/// The text after the last `/` or `\`; the whole text when it holds neither.
std::string last_component(const std::string& path) {
  // A path that ends in a separator, such as `out/`, gives an empty text; file_names relies on
  // that to fall back.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

/// The output file is written into the run folder and delivered beside the
/// destination path, so its name must not lead anywhere else.
bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 makes the NUL part of the searched set; without it the literal would end
  // there.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

constexpr std::string_view kPlainNameHint = "give one plain file name, without `/`, `\\`, NUL, `.` or `..`";

std::string replace_last_component(const std::string& path, const std::string& name) {
  // `a/b.csv` with the name `c.csv` becomes `a/c.csv`; the separator itself is kept as written.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? name : path.substr(0, cut + 1) + name;
}

}  // namespace

std::vector<Produced> BindingRun::name_result_sets(std::vector<Produced> result_sets) const {
  std::map<std::string, const project::QueryEntry*> entries;
  // emplace keeps the first entry when two have the same query. The map points into
  // `binding_.queries`, which this const method leaves alone.
  for (const project::QueryEntry& entry : binding_.queries) entries.emplace(entry.query, &entry);
  for (Produced& set : result_sets) {
    auto found = entries.find(set.query);
    if (found == entries.end()) {
      // Without an entry the query doubles as the name, and anchor, header and columns stay as
      // they came in.
      set.name = set.query;
      continue;
    }
    const project::QueryEntry& entry = *found->second;
    set.name = entry.tab_name.value_or(entry.query);
    set.anchor = entry.anchor;
    set.header = entry.header;
    set.columns = entry.columns;
  }
  return result_sets;
}

// Judges the names that name_result_sets assigns, so it has to run after that. Formats that don't
// write a workbook pass without a check.
karvo::Result<void> BindingRun::check_sheet_names(const std::vector<Produced>& result_sets) const {
  if (!formats::describe(binding_.output.format).excel_workbook) return {};
  // Excel compares sheet names without regard to case, in every script.
  std::map<std::string, const Produced*> seen;
  for (const Produced& set : result_sets) {
    if (auto error = sheet_name_error(set.name)) return karvo::fail(std::move(*error));
    // On a clash emplace leaves the first set in place, so `earlier` supplies the first query for
    // the message. `Sales` and `SALES` share one key.
    auto [earlier, fresh] = seen.emplace(karvo_text::case_fold(set.name), &set);
    if (!fresh) {
      return karvo::fail(fmt::format("sheet name `{}` is used twice (by `{}` and `{}`); Excel sheet names must be unique",
                                     set.name, earlier->second->query, set.query));
    }
  }
  return {};
}

// Destinations without a path stay as they are; the options replace a path but never add one.
std::vector<RenderedDest> BindingRun::with_output_options(std::vector<RenderedDest> destinations) const {
  for (RenderedDest& destination : destinations) {
    if (!destination.path) continue;
    // The path is replaced before the name, so both options combine: `x/a.csv` with the name
    // `b.csv` gives `x/b.csv`. In the other order the new name would be lost.
    if (options_.output_path) destination.path = *options_.output_path;
    if (options_.output_name) destination.path = replace_last_component(*destination.path, *options_.output_name);
  }
  return destinations;
}

karvo::Result<void> BindingRun::check_output_name() const {
  if (!options_.output_name) return {};
  const std::string& name = *options_.output_name;
  const std::string label = project::binding_label(report_.name, binding_.set);
  // is_plain_file_name would turn an empty name down too; testing it here gives it a message of
  // its own.
  if (name.empty()) return karvo::fail(fmt::format("{}: `--output-name` is empty; {}", label, kPlainNameHint));
  if (is_plain_file_name(name)) return {};
  return karvo::fail(
      fmt::format("{}: `--output-name` `{}` can't be used as a file name; {}", label, name, kPlainNameHint));
}

karvo::Result<void> BindingRun::check_file_name(const std::vector<RenderedDest>& destinations) const {
  // A name from the option is what file_names would return, and check_output_name is the one that
  // judges it.
  if (options_.output_name) return {};
  const std::string name = file_names(destinations);
  if (is_plain_file_name(name)) return {};
  // Finds the same destination that file_names starts from, so the message can quote its path; if
  // none has a path, the name is quoted instead.
  const auto first = std::find_if(destinations.begin(), destinations.end(),
                                  [](const RenderedDest& destination) { return destination.path.has_value(); });
  const std::string path = first == destinations.end() ? name : *first->path;
  return karvo::fail(fmt::format("{}: the output file name `{}` (the end of destination path `{}`) can't be used as a "
                                 "file name; {}",
                                 project::binding_label(report_.name, binding_.set), name, path, kPlainNameHint));
}

std::string BindingRun::file_names(const std::vector<RenderedDest>& destinations) const {
  if (options_.output_name) return *options_.output_name;
  for (const RenderedDest& destination : destinations) {
    if (!destination.path) continue;
    std::string name = last_component(*destination.path);
    if (!name.empty()) return name;
    // Just the first destination with a path counts. If it ends in a separator, the name comes
    // from the report, even when a later path has a usable one.
    break;
  }
  // The binding's own extension wins over the format's, even when it is set to an empty text.
  // Report `sales` with `csv` gives `sales.csv`; an empty extension gives `sales` without a dot.
  const std::string extension =
      binding_.output.extension.value_or(std::string(formats::describe(binding_.output.format).extension));
  if (extension.empty()) return report_.name;
  return fmt::format("{}.{}", report_.name, extension);
}

}  // namespace karvo_core::run
