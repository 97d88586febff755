/*
 * Collects findings into a list that drops repeats as they arrive, and renders them as text or
 * JSON. error() and warning() build a Diagnostic without a plugin id and hand it to push(), which
 * compares it with what is already listed. sorted() orders pointers into that list, and
 * sorted_json() passes them one by one to to_json(). Equality and ordering both compare files by
 * path component, so they agree on which spellings mean the same file.
 */
#include "karvo-core/diag/diag.h"

#include <algorithm>

#include <fmt/format.h>

#include "karvo-text/lossy_utf8.h"

namespace karvo_core::diag {
namespace {

// The names of a path, without the empty and "." components that repeated or
// trailing separators and "./" leave behind.
std::vector<std::string> components(const std::filesystem::path& path) {
  // Purely textual: ".." and symlinks aren't resolved, so `a/../b` differs from `b`. The root
  // counts as a component: `/a//b/` gives "/", "a", "b" and so differs from `a/b`.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

bool optional_path_equal(const Diagnostics::Optional& a, const Diagnostics::Optional& b) {
  // Past this check both are present or both absent, so testing `a` alone is enough before both
  // are dereferenced.
  if (a.has_value() != b.has_value()) return false;
  return !a || same_path(*a, *b);
}

bool equal(const Diagnostic& a, const Diagnostic& b) {
  return a.severity == b.severity && a.code == b.code && a.message == b.message &&
         optional_path_equal(a.file, b.file) && a.line == b.line && a.plugin_id == b.plugin_id;
}

// Absent sorts before present for both optional keys.
bool display_less(const Diagnostic& a, const Diagnostic& b) {
  if (a.file.has_value() != b.file.has_value()) return !a.file.has_value();
  if (a.file && !same_path(*a.file, *b.file)) return path_less(*a.file, *b.file);
  if (a.line != b.line) return a.line < b.line;
  // Error is declared before Warning, so the enumerators' order is what lists errors first.
  return a.severity < b.severity;
}

}  // namespace

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
  }
  return "error";
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compared as whole strings, `reports-old` would come first, because '-' (0x2D) is below '/'
  // (0x2F).
  return components(a) < components(b);
}

std::string to_text(const Diagnostic& diagnostic) {
  std::string out = fmt::format("{}[{}]: ", severity_text(diagnostic.severity), diagnostic.code);
  // A line without a file is left out of the text, though to_json() still reports it and the sort
  // still uses it.
  if (diagnostic.file) {
    const std::string file = karvo_text::lossy_utf8(diagnostic.file->native());
    out += diagnostic.line ? fmt::format("{}:{}: ", file, *diagnostic.line) : file + ": ";
  }
  out += diagnostic.message;
  return out;
}

karvo::Result<nlohmann::ordered_json> to_json(const Diagnostic& diagnostic) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["severity"] = severity_text(diagnostic.severity);
  out["code"] = diagnostic.code;
  // dump() throws by default on a string that isn't UTF-8; checking here turns that into an
  // ordinary failed result.
  if (!karvo_text::is_valid_utf8(diagnostic.message)) {
    return karvo::fail("the diagnostic message isn't valid UTF-8");
  }
  out["message"] = diagnostic.message;
  // Null first, so the key exists and holds its place without a file; the later assignment
  // replaces the value but doesn't move the key.
  out["file"] = nullptr;
  if (diagnostic.file) {
    const std::string& file = diagnostic.file->native();
    if (!karvo_text::is_valid_utf8(file)) {
      return karvo::fail(fmt::format("the path {} isn't valid UTF-8", karvo_text::lossy_utf8(file)));
    }
    out["file"] = file;
  }
  out["line"] = nullptr;
  if (diagnostic.line) out["line"] = *diagnostic.line;
  return out;
}

void Diagnostics::push(Diagnostic diagnostic) {
  const auto same = [&](const Diagnostic& listed) { return equal(listed, diagnostic); };
  // The earlier finding stays, and with it the path spelling it was pushed with. Each push scans
  // the list, so building it takes quadratic time.
  if (std::any_of(items_.begin(), items_.end(), same)) return;
  items_.push_back(std::move(diagnostic));
}

void Diagnostics::error(std::string_view code, Optional file, std::optional<std::uint32_t> line,
                        std::string message) {
  push({Severity::Error, code, std::move(message), std::move(file), line, std::nullopt});
}

void Diagnostics::warning(std::string_view code, Optional file, std::optional<std::uint32_t> line,
                          std::string message) {
  push({Severity::Warning, code, std::move(message), std::move(file), line, std::nullopt});
}

size_t Diagnostics::error_count() const {
  return std::count_if(items_.begin(), items_.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

size_t Diagnostics::warning_count() const {
  return std::count_if(items_.begin(), items_.end(),
                       [](const Diagnostic& d) { return d.severity == Severity::Warning; });
}

// The pointers lead into items_, so they hold only while this list lives and isn't pushed to.
std::vector<const Diagnostic*> Diagnostics::sorted() const {
  std::vector<const Diagnostic*> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(&item);
  // Stable, because code and message take no part in the order: findings with equal file, line and
  // severity stay in push order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Diagnostic* a, const Diagnostic* b) { return display_less(*a, *b); });
  return out;
}

karvo::Result<nlohmann::ordered_json> Diagnostics::sorted_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Diagnostic* item : sorted()) {
    auto json = to_json(*item);
    // One finding that can't be converted fails the whole array; the error returned is that of the
    // first such finding in display order.
    if (!json) return karvo::unexpected(std::move(json).error());
    out.push_back(std::move(*json));
  }
  return out;
}

}  // namespace karvo_core::diag
