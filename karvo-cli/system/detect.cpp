/*
 * Works out how the program at a given path was installed. `detect` tries the path's own
 * components first, then the folders named by variables, and reads the receipt only when none of
 * these match, so a path rule wins over any receipt. A "pypi" receipt leads on to telling uv, pipx
 * and pip apart, and for pip to a climb up the path for the interpreter. Paths are compared by
 * whole components, and a failed file lookup counts as no match.
 */
#include "karvo-cli/system/detect.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "karvo-base/read_file.h"
#include "karvo-core/manager/json_record.h"

namespace karvo::system {
namespace {

namespace fs = std::filesystem;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters change: the names looked for ("scoop", "apps", "uv",
// "tools", "pipx", "venvs") are ASCII, and no other character lower-cases to
// one of their letters, so this matches a full Unicode lower-casing here.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// The root is a component of its own: "/opt/karvo" gives "/", "opt", "karvo".
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) parts.push_back(part.string());
  return parts;
}

bool has_component(const fs::path& path, std::string_view name) {
  const std::vector<std::string> parts = components(path);
  return std::find(parts.begin(), parts.end(), name) != parts.end();
}

// `first` and `second` must be passed in lower case, since only the path's components are lowered.
bool has_adjacent_ignoring_case(const fs::path& path, std::string_view first, std::string_view second) {
  std::vector<std::string> parts = components(path);
  for (std::string& part : parts) part = lower(part);
  // Written as `i + 1 < size` because `size - 1` would wrap around for an empty path.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == first && parts[i + 1] == second) return true;
  }
  return false;
}

// Whether `exe` lies inside the folder a variable names; a folder that can't
// be made canonical (missing, unreadable) never matches.
bool inside_named_folder(const fs::path& exe, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return false;
  std::error_code error;
  // Resolves links as was done for `exe`; without this a folder named through a link would never
  // match.
  const fs::path canonical = fs::canonical(*folder, error);
  if (error) return false;
  const std::vector<std::string> outer = components(canonical);
  const std::vector<std::string> inner = components(exe);
  // The size test must come first, as `std::equal` reads as many parts from `inner` as `outer`
  // has. Whole parts are compared, so "/t/tool" doesn't contain "/t/tools/karvo".
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<Receipt> read_receipt(const fs::path& exe) {
  auto text = karvo::read_file(exe.parent_path() / kReceiptName);
  if (!text) return std::nullopt;
  auto receipt = parse_receipt(*text);
  if (!receipt) return std::nullopt;
  return *receipt;
}

InstallMethod python_package(const fs::path& exe, const steps::PackageFolders& folders) {
  // uv is tried before pipx, so a program that matches both counts as uv.
  if (has_adjacent_ignoring_case(exe, "uv", "tools") || inside_named_folder(exe, folders.uv_tool_dir)) return Uv{};
  if (has_adjacent_ignoring_case(exe, "pipx", "venvs") || inside_named_folder(exe, folders.pipx_home)) return Pipx{};
  return Pip{python_of(exe)};
}

// The parent folder, or none for a root or a bare name.
std::optional<fs::path> parent_of(const fs::path& path) {
  // The parent of "/" is "/" again, so without this test the climb in `python_of` would never end.
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

}  // namespace

Result<Receipt> parse_receipt(std::string_view text) {
  namespace json_record = karvo_core::manager::json_record;
  auto document = json_record::parse(text);
  if (!document) return fail(document.error());
  auto record = json_record::Record::open(*document, "Receipt", {"schema", "source"});
  if (!record) return fail(record.error());
  auto schema = record->optional_u32("schema");
  if (!schema) return fail(schema.error());
  auto source = record->optional_text("source");
  if (!source) return fail(source.error());
  // An absent or null schema becomes 0, which `detect` treats like a missing receipt.
  return Receipt{schema->value_or(0), source->value_or("")};
}

InstallMethod detect(const fs::path& exe, const steps::PackageFolders& folders) {
  // Unlike the Scoop rule, this one respects case: "cellar" doesn't match.
  if (has_component(exe, "Cellar")) return Homebrew{};
  if (has_adjacent_ignoring_case(exe, "scoop", "apps")) return Scoop{};
  if (inside_named_folder(exe, folders.scoop) || inside_named_folder(exe, folders.scoop_global)) return Scoop{};
  const std::optional<Receipt> receipt = read_receipt(exe);
  // Any schema other than 0 is accepted, so a receipt with a newer number still works as long as
  // its source is known.
  if (!receipt || receipt->schema == 0) return Other{};
  if (receipt->source == "release_archive") return ReleaseArchive{};
  if (receipt->source == "pypi") return python_package(exe, folders);
  return Other{};
}

fs::path python_of(const fs::path& exe) {
  const fs::path fallback = "python3";
  std::optional<fs::path> packages;
  // Climbs from the program towards the root and stops at the first match, so the innermost
  // packages folder decides.
  for (std::optional<fs::path> at = exe; at; at = parent_of(*at)) {
    const std::string name = at->filename().string();
    if (equal_ignoring_ascii_case(name, "site-packages") || equal_ignoring_ascii_case(name, "dist-packages")) {
      packages = *at;
      break;
    }
  }
  if (!packages) return fallback;
  std::optional<fs::path> folder = parent_of(*packages);
  if (!folder) return fallback;
  // lib/python3.12/site-packages: the environment is above lib, not above the version folder.
  const std::string version_folder = folder->filename().string();
  // For venv/lib/python3.12/site-packages this moves `folder` from python3.12 up to lib, and the
  // environment is then venv. For flat/lib/site-packages `folder` is lib already and stays.
  if (version_folder.size() >= 6 && version_folder.starts_with("python")) folder = parent_of(*folder);
  if (!folder) return fallback;
  const std::optional<fs::path> environment = parent_of(*folder);
  // Reached for "/site-packages/karvo": `folder` is then the root, which has no parent.
  if (!environment) return fallback;
  const fs::path candidate = *environment / "bin" / "python";
  std::error_code error;
  // Links are followed, so an interpreter that is a link to a regular file counts. A folder, a
  // missing file or an error gives the fallback.
  return fs::is_regular_file(candidate, error) ? candidate : fallback;
}

}  // namespace karvo::system
