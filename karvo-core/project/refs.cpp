// The `ref()` checks: every literal `ref()` in report and macro SQL must name
// a report SQL file or a lookup, and report SQL files must not reach
// themselves through `ref()`. Every simple path is walked from every node,
// so a cycle is found whichever file it is entered from; it is reported once.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "karvo-base/read_file.h"
#include "karvo-core/preflight/preflight.h"
#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

using Edges = std::vector<std::pair<std::string, std::uint32_t>>;

// One step of the walk: a node's edges and the index of the next one to try. It points into
// `ref_graph_`, which must stay unchanged during the walk.
struct Frame {
  const Edges* edges;
  size_t next = 0;
};

}  // namespace

// Must run before `check_refs`, which accepts a name found in `project_.lookups`, and after
// `sql_stems_` is filled, or clashes go unnoticed.
void Loader::read_lookups() {
  for (auto& [name, lookup] : lookups::discover(root_, discovered_.lookup_files, diagnostics_)) {
    // Braces evaluate left to right, so the path is read before `lookup` is moved from.
    project_.lookups[name] = Lookup{slash(lookup.path), std::move(lookup)};
  }
  for (const auto& [name, lookup] : project_.lookups) {
    if (const auto clash = sql_stems_.find(name); clash != sql_stems_.end()) {
      diagnostics_.error(
          "duplicate-ref-name", lookup.file, std::nullopt,
          fmt::format("lookup `{}` has the same name as {}; `ref()` names must be unique", name,
                      clash->second.front()));
    }
    auto table = lookups::read(root_, lookup.table);
    if (!table) diagnostics_.error("invalid-lookup", lookup.file, std::nullopt, table.error());
  }
}

void Loader::check_refs() {
  std::vector<std::string> files = discovered_.report_sql;
  files.insert(files.end(), discovered_.macro_sql.begin(), discovered_.macro_sql.end());
  for (const std::string& rel : files) {
    const auto text = karvo::read_file(root_ / rel);
    if (!text) continue;
    const bool is_macro = *fs::path(rel).begin() == "macros";
    const std::string stem = karvo_text::lossy_utf8(fs::path(rel).stem().native());
    for (const preflight::Found& call : preflight::refs(*text)) {
      // A SQL file is tried before a lookup. Macro calls add no edge, since a macro isn't a
      // `ref()` target, but they still claim the query.
      if (sql_stems_.count(call.text) != 0) {
        if (!is_macro) ref_graph_[stem].emplace_back(call.text, call.line);
        claimed_queries_.insert(call.text);
        continue;
      }
      if (project_.lookups.count(call.text) != 0) continue;
      diagnostics_.error(
          "unknown-ref", rel, call.line,
          fmt::format("`ref('{0}')`: there's no `{0}.sql` under reports/ and no lookup `{0}` under "
                      "lookups/",
                      call.text));
    }
  }
  find_ref_cycles();
}

// Depth-first walk with its own stack; `path` and `stack` grow and shrink together. With a → b →
// a, starting at `a` reports the cycle, and starting at `b` finds the same two names and drops it.
void Loader::find_ref_cycles() {
  std::set<std::vector<std::string>> reported;
  for (const auto& [start, start_edges] : ref_graph_) {
    std::vector<std::string> path{start};
    std::vector<Frame> stack{Frame{&start_edges}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.edges->size()) {
        stack.pop_back();
        path.pop_back();
        continue;
      }
      // `next` advances before any push, because `push_back` may move the frames and leave `top`
      // dangling. `target` and `line` refer to the graph, so they stay valid.
      const auto& [target, line] = (*top.edges)[top.next++];
      const auto on_path = std::find(path.begin(), path.end(), target);
      if (on_path != path.end()) {
        // Nodes leading into the cycle are cut off: path x, a, b with target `a` gives a, b.
        std::vector<std::string> cycle(on_path, path.end());
        std::vector<std::string> key = cycle;
        std::sort(key.begin(), key.end());
        if (!reported.insert(key).second) continue;
        std::string shown;
        for (const std::string& name : cycle) shown += name + " \u2192 ";
        shown += target;
        // The last node on the path holds the closing `ref()`, so `line` belongs to its file.
        diagnostics_.error("ref-cycle", sql_stems_.at(path.back()).front(), line,
                           fmt::format("`ref()` cycle: {}", shown));
        continue;
      }
      const auto next = ref_graph_.find(target);
      // A target without outgoing edges can't be part of a cycle.
      if (next == ref_graph_.end() || next->second.empty()) continue;
      path.push_back(target);
      stack.push_back(Frame{&next->second});
    }
  }
}

}  // namespace karvo_core::project
