/*
 * Creates a starter project on disk and reports the outcome. new_command passes its arguments to
 * new_project, which derives the name from the folder and calls scaffold. That first makes sure
 * the folder is missing or empty, then has every file's content built in memory, and only then
 * creates folders and writes file by file, stopping at the first failure. Errors travel back as
 * text and are printed once, in new_project, which returns true for failure.
 */
#include "karvo-cli/init/scaffold.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "karvo-base/atomic_file.h"
#include "karvo-cli/exit_status.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-text/unicode.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "my_reports";

// Gives the tail of hello.yml, one entry for each destination. The plugin name selects which
// example options are shown, and the profile name goes into the entry itself. Without destinations
// the result is empty, so the report ends after its queries.
std::string destination_block(
    const std::vector<std::pair<std::string, std::string>>& destinations) {
  if (destinations.empty()) return "";
  std::string out =
      "\n# Delivered in addition to the copy in target/run/, to each destination in turn.\n"
      "# Adjust the path and options for your destinations.\noutput:\n  destination:\n";
  for (const auto& [plugin, profile] : destinations) {
    out += fmt::format("    - profile: {}\n", profile);
    if (plugin == "databricks") {
      // Appended as a plain literal and not through fmt::format, which would turn each "{{" into a
      // single brace and break the Jinja expressions.
      out +=
          "      path: \"/Volumes/<catalog>/<schema>/<volume>/{{ run.report }}-{{ "
          "run.date.yyyymmdd }}.csv\"\n";
    } else if (plugin == "slack") {
      out +=
          "      channel: \"#reports\"\n      message: \"{{ run.report }} for {{ run.date.iso "
          "}}\"\n";
    } else if (plugin == "email") {
      out +=
          "      to: reports@example.com\n      subject: \"{{ run.report }} {{ run.date.iso }}\"\n";
    } else {
      // A plugin without a branch of its own, such as s3, gets a relative file path as its
      // example.
      out += "      path: \"reports/{{ run.report }}-{{ run.date.yyyymmdd }}.csv\"\n";
    }
  }
  return out;
}

std::vector<std::pair<fs::path, std::string>> starter_files(const Scaffold& project) {
  std::vector<std::string> plugins;
  for (const std::string& name : project.plugins) {
    // Keeps the first mention of each name and its place: postgres, slack, email, slack becomes
    // postgres, slack, email.
    if (std::find(plugins.begin(), plugins.end(), name) == plugins.end()) plugins.push_back(name);
  }
  // csv is declared in every project. It goes last when the caller didn't name it, so duckdb alone
  // gives duckdb, csv; otherwise it stays where it was named.
  if (std::find(plugins.begin(), plugins.end(), "csv") == plugins.end())
    plugins.emplace_back("csv");
  std::string dependencies =
      "# Plugin packages this project needs. `karvo deps` installs them.\nplugins:\n";
  for (const std::string& name : plugins) dependencies += fmt::format("  - {}\n", name);
  // This order is also the order of writing and of the paths scaffold returns. The empty .gitkeep
  // files are there because git doesn't track empty folders.
  return {
      {"karvo_project.yml", fmt::format("name: {}\n# Profile under `sources:` in "
                                        "~/.karvo/profiles.yml for reports that don't name one.\n"
                                        "default_profile: {}\n",
                                        project.name, project.profile)},
      {"dependencies.yml", dependencies},
      {"reports/examples/hello/hello.yml",
       "# A managed report: its queries, and (optionally) output, Sets and schedule.\nqueries:\n"
       "  - {query: hello, tab_name: Hello}\n" +
           destination_block(project.destinations)},
      {"reports/examples/hello/hello.sql",
       "-- Jinja works everywhere: run.*, var(), env_var() and your macros.\n"
       "select '{{ run.report }}' as report, '{{ run.date }}' as run_date, 'Hello from KARVO' as "
       "message\n"},
      {"macros/.gitkeep", ""},
      {"templates/.gitkeep", ""},
      {".gitignore", "target/\nlogs/\nkarvo_deps/\n"},
  };
}

// Fails unless `dir` is missing or an empty folder.
karvo::Result<void> check_empty(const fs::path& dir) {
  std::error_code error;
  // A path below a regular file counts as missing too, so it passes here and fails later, when
  // scaffold creates the folders.
  if (!fs::exists(fs::status(dir, error))) return {};
  // Opening a regular file as a folder sets the error, which is how an existing file at this path
  // is refused.
  fs::directory_iterator entries(dir, error);
  if (error) return karvo::fail(error.message());
  // The iterator leaves out "." and ".." but does return hidden files, so a lone ".env" makes the
  // folder count as not empty.
  if (entries != fs::directory_iterator())
    return karvo::fail(fmt::format("{} already exists and isn't empty", dir.string()));
  return {};
}

// The folder's own name: "." parts and a trailing separator don't count, and
// a path that ends in ".." or is a root has none.
std::optional<fs::path> last_component(const fs::path& dir) {
  std::optional<fs::path> last;
  // Works on the text of the path alone. relative_path drops the root, so "/" has no parts, and a
  // trailing separator yields an empty part, which is skipped: "a/b/reports/" gives "reports".
  for (const fs::path& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // For "a/.." the real folder name isn't in the path, so the caller falls back to its fixed name.
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

karvo::Result<std::vector<fs::path>> scaffold(const fs::path& dir, const Scaffold& project) {
  if (auto empty = check_empty(dir); !empty) return karvo::unexpected(std::move(empty).error());
  std::vector<fs::path> written;
  for (const auto& [relative, content] : starter_files(project)) {
    const fs::path path = dir / relative;
    std::error_code error;
    // For the top-level files the parent is the project folder itself, so the first round creates
    // it. Folders that already exist aren't an error.
    fs::create_directories(path.parent_path(), error);
    if (error)
      return karvo::fail(fmt::format("can't create {}: {}", path.string(), error.message()));
    if (auto file = karvo::write_file_atomically(path, content); !file) {
      return karvo::fail(fmt::format("can't write {}: {}", path.string(), file.error()));
    }
    // Reached only after a successful write, so the paths returned, and the count new_project
    // prints, cover files that were written.
    written.push_back(path);
  }
  return written;
}

std::string project_name(const fs::path& dir) {
  const std::optional<fs::path> component = last_component(dir);
  if (!component) return std::string(kFallbackName);
  // For "./Q3-2024" the component is "Q3-2024" and the name becomes "q3_2024".
  const std::string name =
      ascii_word(karvo_text::lossy_utf8(component->string()), LetterCase::Lower);
  return name.empty() ? std::string(kFallbackName) : name;
}

std::string ascii_word(std::string_view text, LetterCase letters) {
  const char first = letters == LetterCase::Lower ? 'a' : 'A';
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto [scalar, length] = karvo_text::unicode::decode_at(text, at);
    // Moves on by the whole decoded character, so the two bytes of "Ü" give one "_" and not two.
    at += length;
    if (scalar >= '0' && scalar <= '9') {
      out += static_cast<char>(scalar);
    } else if (scalar >= 'a' && scalar <= 'z') {
      // The distance from the start of the alphabet is added to the wanted case's first letter:
      // for Lower, 'Q' is 16 after 'A' and gives 'q'; a letter already in that case stays as it
      // is.
      out += static_cast<char>(scalar - 'a' + first);
    } else if (scalar >= 'A' && scalar <= 'Z') {
      out += static_cast<char>(scalar - 'A' + first);
    } else {
      out += '_';
    }
  }
  return out;
}

bool new_project(const fs::path& dir, const std::string& profile, const std::string& source,
                 const output::Printer& printer) {
  // The source's plugin is the only one passed on, with no destinations, so hello.yml gets no
  // output section.
  auto written = scaffold(dir, Scaffold{project_name(dir), profile, {}, {source}});
  if (!written) {
    printer.error(written.error());
    return true;
  }
  printer.line(output::Tone::Green, "Created",
               fmt::format("{} ({} files)", dir.string(), written->size()));
  printer.line(output::Tone::Blue, "Next", fmt::format("cd {} && karvo run", dir.string()));
  return false;
}

int new_command(const cli::NewArgs& args, const output::Printer& printer) {
  return new_project(args.dir, args.profile, args.source, printer) ? exit_status::kFailure
                                                                   : exit_status::kSuccess;
}

}  // namespace karvo::init
