// Implementation details: each term is tried against the rules in a fixed
// order (tag: prefix, exact report name, dotted folder path, tag, last folder
// segment); the first rule that applies decides, even when it finds nothing.
#include "karvo-core/selector/selector.h"

#include <algorithm>

#include <fmt/format.h>

#include "karvo-text/unicode.h"

namespace karvo_core::selector {
namespace {

namespace unicode = karvo_text::unicode;
using project::Project;
using project::Report;
using Reports = std::vector<const Report*>;
using Segments = std::vector<std::string>;

constexpr std::string_view kTagPrefix = "tag:";

// split_terms knows no quoting, so a name, tag or folder that contains one of these characters
// cannot be written as a single term.
bool is_separator(char32_t scalar) { return scalar == U',' || scalar == U';' || unicode::is_white_space(scalar); }

// Walks the text by whole characters, not bytes, so that a multi-byte blank such as U+3000 also
// separates. Runs of separators yield no empty terms: "a,b;  eu" gives a, b and eu.
std::vector<std::string> split_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  for (size_t pos = 0; pos < text.size();) {
    const auto decoded = unicode::decode_at(text, pos);
    if (is_separator(decoded.scalar)) {
      if (!current.empty()) terms.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next term is
      // gathered.
      current.clear();
    } else {
      current.append(text.substr(pos, decoded.length_bytes));
    }
    pos += decoded.length_bytes;
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

// Keeps empty pieces: "sales..monthly" becomes sales, an empty segment and monthly, which does not
// match the folder sales/monthly. The result has at least one segment, even for an empty term.
Segments split_dots(std::string_view term) {
  Segments segments;
  size_t start = 0;
  while (true) {
    const size_t dot = term.find('.', start);
    segments.emplace_back(term.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

bool has_tag(const Report& report, std::string_view tag) {
  return std::find(report.tags.begin(), report.tags.end(), tag) != report.tags.end();
}

// Compares whole segments, so sales covers sales/monthly but not sales2. The size check has to
// come first, because std::equal reads as many folder segments as the prefix has.
bool folder_starts_with(const Report& report, const Segments& prefix) {
  if (prefix.empty() || report.folder.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), report.folder.begin());
}

// The pointers refer to elements of project.reports, so that vector must not grow or move while
// they are in use.
template <typename Predicate>
Reports reports_where(const Project& project, Predicate predicate) {
  Reports found;
  for (const Report& report : project.reports) {
    if (predicate(report)) found.push_back(&report);
  }
  return found;
}

// An empty list counts as success: "tag:weekly" or "sales.nosuch" may find nothing without an
// error. NoMatch comes only from a term without prefix or dot that is no name, tag or last folder
// segment.
karvo::Result<Reports, SelectorError> match_term(const Project& project, const std::string& term) {
  if (term.starts_with(kTagPrefix)) {
    const std::string_view tag = std::string_view(term).substr(kTagPrefix.size());
    return reports_where(project, [&](const Report& r) { return has_tag(r, tag); });
  }
  // Comes before the test for dots, so a report whose own name contains a dot can still be
  // selected by it.
  Reports named = reports_where(project, [&](const Report& r) { return r.name == term; });
  if (!named.empty()) return named;
  if (term.find('.') != std::string::npos) {
    const Segments segments = split_dots(term);
    return reports_where(project, [&](const Report& r) { return folder_starts_with(r, segments); });
  }
  Reports tagged = reports_where(project, [&](const Report& r) { return has_tag(r, term); });
  if (!tagged.empty()) return tagged;
  // Searches the project's folder list, not the reports' folders, so a folder that holds no
  // reports gives an empty result instead of NoMatch.
  std::vector<Segments> folders;
  for (const Segments& folder : project.report_folders) {
    if (!folder.empty() && folder.back() == term) folders.push_back(folder);
  }
  if (folders.empty()) return karvo::unexpected(SelectorError(NoMatch{term}));
  // Nested folders count separately: with x and x/x, the term x is ambiguous although one contains
  // the other.
  if (folders.size() > 1) return karvo::unexpected(SelectorError(Ambiguous{term, std::move(folders)}));
  return reports_where(project, [&](const Report& r) { return folder_starts_with(r, folders.front()); });
}

// Pads the dotted names so that the paths in brackets line up. With finance.monthly (15 bytes) and
// sales.monthly (13), the second gets two blanks before the fixed three.
std::string ambiguous_text(const Ambiguous& error) {
  std::vector<std::string> dotted;
  size_t width_bytes = 0;
  for (const Segments& candidate : error.candidates) {
    dotted.push_back(fmt::format("{}", fmt::join(candidate, ".")));
    width_bytes = std::max(width_bytes, dotted.back().size());
  }
  std::string out = fmt::format("\"{}\" matches more than one location \u2014 use the dotted form to disambiguate:\n",
                                error.term);
  for (size_t i = 0; i < error.candidates.size(); ++i) {
    if (i > 0) out += '\n';
    // The width is measured in bytes but filled in characters, so names with
    // multi-byte characters get the extra blanks their byte length asks for.
    const size_t chars = unicode::count_scalars(dotted[i]);
    const std::string padding(width_bytes > chars ? width_bytes - chars : 0, ' ');
    out += fmt::format("  {}{}   ({}/{}/)", dotted[i], padding, "reports", fmt::join(error.candidates[i], "/"));
  }
  return out;
}

}  // namespace

std::string text(const SelectorError& error) {
  // std::visit needs an overload for each alternative, so a new kind of error does not compile
  // until it has its message here.
  struct Visitor {
    std::string operator()(const NoMatch& e) const {
      return fmt::format("selector `{}` matches no report name, tag or folder", e.term);
    }
    std::string operator()(const Ambiguous& e) const { return ambiguous_text(e); }
  };
  return std::visit(Visitor{}, error);
}

karvo::Result<std::vector<const project::Report*>, SelectorError> resolve(const Project& project,
                                                                         std::string_view text) {
  Reports result;
  for (const std::string& term : split_terms(text)) {
    auto found = match_term(project, term);
    // The first failing term ends the call, and reports found by earlier terms are dropped.
    if (!found) return karvo::unexpected(std::move(found.error()));
    for (const Report* report : *found) {
      // Reports are told apart by name, not by address: of two with the same name, the one reached
      // first is kept.
      const bool seen = std::any_of(result.begin(), result.end(), [&](const Report* r) { return r->name == report->name; });
      if (!seen) result.push_back(report);
    }
  }
  // Pointers into one vector order like their positions in it.
  std::stable_sort(result.begin(), result.end(), std::less<const Report*>());
  return result;
}

}  // namespace karvo_core::selector
