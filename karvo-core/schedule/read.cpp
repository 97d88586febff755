// Implementation details: every check of an entry runs, so one pass reports
// all of its problems; any error except an unknown key leaves the entry out.
// Names are remembered across all schedule files with the place of their
// latest well-formed use, which is what a later duplicate cites.
#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "karvo-core/schedule/schedule.h"
#include "karvo-core/selector/selector.h"
#include "karvo-core/slash.h"
#include "karvo-text/unicode.h"

namespace karvo_core::schedule {
namespace {

using project::ScheduleEntry;
using Line = std::optional<std::uint32_t>;

// A text key outside this list and kTimingKeys is reported as unknown; the timing keys go to
// validate_block() and into entry.schedule.
constexpr std::array<std::string_view, 6> kEntryKeys = {"name", "report", "set", "select", "vars", "timezone"};
constexpr std::array<std::string_view, 5> kTimingKeys = {"cron", "every", "rrule", "at", "starting"};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

/// The line of each list entry: lines that start with "- " or are a lone "-".
std::vector<std::uint32_t> entry_lines(std::string_view text) {
  std::vector<std::uint32_t> lines;
  std::uint32_t number = 0;
  size_t start = 0;
  // `<=` lets the empty last line after a final newline through; it matches nothing, and the
  // missing newline then ends the loop.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    ++number;
    if (line.starts_with("- ") || karvo_text::unicode::trim(line) == "-") lines.push_back(number);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool well_formed_name(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A missing key and a value that isn't a string look alike here, so `report: [a]` ends up as an
// entry without a report.
std::optional<std::string> text_of(const yaml::Mapping& mapping, std::string_view key) {
  const yaml::Value* value = yaml::find(mapping, key);
  if (value == nullptr) return std::nullopt;
  const std::string* text = value->untagged().as_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

struct Place {
  std::string file;
  Line line;
};

// Checks one list entry at a time and turns it into a ScheduleEntry. One reader serves all files,
// because seen_ carries the names from entry to entry, while file_, line_ and valid_ describe the
// entry being read and are set anew by read(). The project, the timezone check and the diagnostics
// are held by reference and must outlive the reader.
class EntryReader {
 public:
  EntryReader(const project::Project& project, const TimezoneCheck& timezone, diag::Diagnostics& diagnostics)
      : project_(project), timezone_(timezone), diagnostics_(diagnostics) {}

  std::optional<ScheduleEntry> read(const yaml::YamlFile& file, const yaml::Mapping& mapping, Line line);

 private:
  // Reports at the current entry and marks it as rejected; it dereferences file_, so read() must
  // have set that first.
  void error(std::string_view code, std::string message) {
    diagnostics_.error(code, file_->path(), line_, std::move(message));
    valid_ = false;
  }
  void check_name(const yaml::Mapping& mapping);
  yaml::Mapping check_keys(const yaml::Mapping& mapping);
  void check_targets(const ScheduleEntry& entry);
  void check_select(const std::string& select);
  void check_report(const std::string& report, const std::optional<std::string>& set);

  const project::Project& project_;
  const TimezoneCheck& timezone_;
  diag::Diagnostics& diagnostics_;
  std::map<std::string, Place> seen_;
  const yaml::YamlFile* file_ = nullptr;
  Line line_;
  bool valid_ = true;
};

// A missing or badly formed name returns early and isn't remembered, so it can't make a later
// entry a duplicate.
void EntryReader::check_name(const yaml::Mapping& mapping) {
  const yaml::Value* value = yaml::find(mapping, "name");
  const std::string* name = value == nullptr ? nullptr : value->untagged().as_string();
  if (name == nullptr) return error("invalid-schedule", "every schedule needs a `name`");
  if (!well_formed_name(*name)) {
    return error("invalid-schedule",
                 fmt::format("schedule name `{}` must be letters, digits and `_`, not starting with a digit", *name));
  }
  const std::string file = slash(file_->path());
  if (auto earlier = seen_.find(*name); earlier != seen_.end()) {
    const Place& place = earlier->second;
    error("duplicate-schedule-name",
          fmt::format("schedule `{}` is already declared at {}:{}; schedule names must be unique", *name, place.file,
                      place.line.value_or(0)));
  }
  // Also runs after a duplicate error, which moves the place on: a third use of a name cites the
  // second, not the first.
  seen_[*name] = Place{file, line_};
}

// Returns the timing keys in file order, for validate_block() and for the stored schedule.
yaml::Mapping EntryReader::check_keys(const yaml::Mapping& mapping) {
  yaml::Mapping timing;
  for (const yaml::Entry& entry : mapping) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr || is_one_of(kEntryKeys, *key)) continue;
    if (is_one_of(kTimingKeys, *key)) {
      timing.push_back(entry);
      continue;
    }
    // Goes to diagnostics_ directly, because error() would clear valid_ and drop the entry.
    diagnostics_.error("invalid-schedule", file_->path(), line_, fmt::format("unknown schedule key `{}`", *key));
  }
  return timing;
}

// "Nothing found" can show in two ways: resolve() fails with NoMatch, as for an unknown `nowhere`,
// or succeeds with an empty list, as for `tag:none`. Both get the same code but different
// messages; any other error is reported as ambiguous.
void EntryReader::check_select(const std::string& select) {
  auto reports = selector::resolve(project_, select);
  if (!reports) {
    const bool nothing = std::holds_alternative<selector::NoMatch>(reports.error());
    return error(nothing ? "selector-matches-nothing" : "ambiguous-selector", selector::text(reports.error()));
  }
  if (reports->empty()) error("selector-matches-nothing", fmt::format("selector `{}` matches no report", select));
}

void EntryReader::check_report(const std::string& report, const std::optional<std::string>& set) {
  const auto& reports = project_.reports;
  const auto found = std::find_if(reports.begin(), reports.end(), [&](const auto& r) { return r.name == report; });
  // Returning here keeps `found` from being dereferenced at the end of the list.
  if (found == reports.end()) return error("selector-matches-nothing", fmt::format("report `{}` doesn't exist", report));
  if (set && found->binding(*set) == nullptr) {
    error("selector-matches-nothing", fmt::format("report `{}` has no Set `{}`", report, *set));
  }
}

// The checks aren't exclusive: an entry with `report`, `select` and `set` gets both combination
// errors and still has its selector and its report looked up.
void EntryReader::check_targets(const ScheduleEntry& entry) {
  if (entry.select && entry.report) error("invalid-schedule", "use either `select:` or `report:`, not both");
  if (entry.select && entry.set) error("invalid-schedule", "`set:` only applies with `report:`");
  if (entry.select) check_select(*entry.select);
  if (entry.report) check_report(*entry.report, entry.set);
  if (!entry.select && !entry.report) {
    error("invalid-schedule",
          fmt::format("schedule `{}` needs `report:` (optionally with `set:`) or `select:`", entry.name));
  }
}

// Findings come out in the order of these steps: name, vars, keys, timing, targets, timezone. All
// of them run before valid_ decides about the entry.
std::optional<ScheduleEntry> EntryReader::read(const yaml::YamlFile& file, const yaml::Mapping& mapping, Line line) {
  // The three are set before the first check, as error() uses them; file_ is a plain pointer and
  // is good just while the caller's file lives.
  file_ = &file;
  line_ = line;
  valid_ = true;
  ScheduleEntry entry;
  entry.name = text_of(mapping, "name").value_or("");
  entry.file = slash(file.path());
  entry.line = line;
  check_name(mapping);
  const yaml::Value* vars = yaml::find(mapping, "vars");
  if (vars != nullptr && vars->untagged().as_mapping() == nullptr) {
    error("invalid-schedule", fmt::format("schedule `{}`: `vars` must be a map", entry.name));
  }
  const yaml::Mapping timing = check_keys(mapping);
  for (std::string& finding : validate_block(timing)) error("invalid-schedule", std::move(finding));
  entry.report = text_of(mapping, "report");
  entry.select = text_of(mapping, "select");
  entry.set = text_of(mapping, "set");
  check_targets(entry);
  if (const yaml::Value* zone = yaml::find(mapping, "timezone")) {
    // The check gets the file, line and label for its own message, so an empty result just rejects
    // the entry here.
    entry.timezone = timezone_(*zone, entry.file, line, fmt::format("schedule `{}`: `timezone`", entry.name));
    if (!entry.timezone) valid_ = false;
  }
  if (!valid_) return std::nullopt;
  // Past the valid_ test, timing has gone through validate_block() without a finding, and vars is
  // either absent or a map, which the conversion below relies on.
  entry.schedule = yaml::to_json(yaml::Value(timing)).value_or(nlohmann::ordered_json::object());
  if (vars != nullptr) entry.vars = yaml::yaml_map_to_json(vars->untagged());
  return entry;
}

}  // namespace

// Returns the accepted entries in file order, then list order; apply() attaches schedules in that
// order once they are stored in the project.
std::vector<ScheduleEntry> read(const std::vector<yaml::SharedYamlFile>& files, const project::Project& project,
                                const TimezoneCheck& timezone, diag::Diagnostics& diagnostics) {
  EntryReader reader(project, timezone, diagnostics);
  std::vector<ScheduleEntry> entries;
  for (const yaml::SharedYamlFile& file : files) {
    const yaml::Sequence* items = file->value().untagged().as_sequence();
    if (items == nullptr) continue;
    const std::vector<std::uint32_t> lines = entry_lines(file->text());
    for (size_t i = 0; i < items->size(); ++i) {
      const yaml::Mapping* mapping = (*items)[i].untagged().as_mapping();
      if (mapping == nullptr) continue;
      // Items pair with dash lines by position, and skipped items still use up their index. A flow
      // list such as `[{name: a}]` has no dash lines, so its entries get no line.
      const Line line = i < lines.size() ? Line(lines[i]) : std::nullopt;
      if (auto entry = reader.read(*file, *mapping, line)) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace karvo_core::schedule
