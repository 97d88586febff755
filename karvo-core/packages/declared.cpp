// Implementation details: a declaration file that can't be read or parsed is
// skipped here, since the project loader reports that file's problems itself;
// every finding is filed at the line of the file's `packages:` key.
#include <fmt/format.h>

#include "karvo-core/packages/packages.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::packages {
namespace {

namespace fs = std::filesystem;

// The order matters: declarations from the first file come first in the result and win over
// duplicates in the second.
constexpr std::string_view kFiles[] = {"dependencies.yml", "packages.yml"};

// Where one file's findings are filed. It refers to the caller's diagnostics rather than owning
// them, so it mustn't outlive the `read_file` call that builds it.
struct FileContext {
  std::string file;
  std::optional<std::uint32_t> line;
  diag::Diagnostics& diagnostics;

  void error(std::string_view code, std::string message) const {
    diagnostics.error(code, fs::path(file), line, std::move(message));
  }
};

// A key whose value isn't a string gives the same result as a missing key, so callers can't tell
// the two apart. YAML tags are looked through first.
std::optional<std::string> text_of(const yaml::Mapping& item, std::string_view key) {
  const yaml::Value* value = yaml::find(item, key);
  if (value == nullptr) return std::nullopt;
  const std::string* text = value->untagged().as_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

// One list item as a declaration; none after reporting why it isn't one.
std::optional<Declared> read_item(const yaml::Value& item, const FileContext& context) {
  const std::string_view exactly_one = "each package needs exactly one of `git:` (with `revision:`) or `local:`";
  const yaml::Mapping* mapping = item.untagged().as_mapping();
  if (mapping == nullptr) {
    context.error("invalid-packages", std::string(exactly_one));
    return std::nullopt;
  }
  const yaml::Mapping& keys = *mapping;
  const auto git = text_of(keys, "git");
  const auto local = text_of(keys, "local");
  const auto package = text_of(keys, "package");
  // Counts only keys with string values. `git` beside `local` makes 2 and an item with none of the
  // three makes 0; both fall through to the error at the end, which is why each branch below tests
  // for exactly 1.
  const int present = int(git.has_value()) + int(local.has_value()) + int(package.has_value());
  if (present == 1 && git) {
    const auto revision = text_of(keys, "revision");
    // `revision` is only looked at for a git package; beside `local:` it is ignored.
    if (revision) return Declared{context.file, GitSource{*git, *revision}};
    context.error("invalid-packages",
                  fmt::format("git package `{}` needs a `revision` (a tag, branch or commit)", *git));
    return std::nullopt;
  }
  if (present == 1 && local) return Declared{context.file, LocalSource{*local}};
  if (present == 1 && package) {
    context.error("invalid-packages",
                  fmt::format("`package: {}`: registry packages aren't available yet; use `git:` or `local:`",
                              *package));
    return std::nullopt;
  }
  context.error("invalid-packages", std::string(exactly_one));
  return std::nullopt;
}

// Keeps `all` free of repeats, with the earliest declaration winning. Paths and addresses are
// compared as written, so `pkg` and `./pkg` both stay, and a git package never matches a local
// one.
void add(std::vector<Declared>& all, Declared candidate, const FileContext& context) {
  for (const Declared& earlier : all) {
    if (const auto* path = std::get_if<LocalSource>(&candidate.source)) {
      const auto* other = std::get_if<LocalSource>(&earlier.source);
      if (other != nullptr && other->path == path->path) return;
      continue;
    }
    const auto& git = std::get<GitSource>(candidate.source);
    const auto* other = std::get_if<GitSource>(&earlier.source);
    if (other == nullptr || other->url != git.url) continue;
    // The same address at the same revision is dropped silently. At another revision it is
    // reported and still dropped: `v1` followed by `v2` leaves only `v1`, so `all` holds at most
    // one entry per address.
    if (other->revision != git.revision) {
      context.error("conflicting-packages",
                    fmt::format("this package is also declared in {} with a different revision", earlier.file));
    }
    return;
  }
  all.push_back(std::move(candidate));
}

void read_file(const fs::path& root, std::string_view name, std::vector<Declared>& all,
               diag::Diagnostics& diagnostics) {
  std::error_code error;
  // Neither file is required: a missing one, or one whose status can't be read, adds no
  // declarations and no error.
  if (!fs::is_regular_file(root / name, error)) return;
  diag::Diagnostics scratch;
  const auto file = yaml::YamlFile::load(root / name, fs::path(name), scratch);
  if (!file) return;
  const yaml::Mapping* top = file->value().untagged().as_mapping();
  if (top == nullptr) return;
  const yaml::Value* packages = yaml::find(*top, "packages");
  if (packages == nullptr) return;
  const FileContext context{std::string(name), file->line_of("packages"), diagnostics};
  const yaml::Sequence* items = packages->untagged().as_sequence();
  if (items == nullptr) {
    context.error("invalid-packages", "`packages` must be a list");
    return;
  }
  for (const yaml::Value& item : *items) {
    // A bad item is reported by `read_item` and skipped; the items after it are still read.
    if (auto declaration = read_item(item, context)) add(all, std::move(*declaration), context);
  }
}

}  // namespace

std::vector<Declared> declared(const fs::path& root, diag::Diagnostics& diagnostics) {
  std::vector<Declared> all;
  for (std::string_view name : kFiles) read_file(root, name, all, diagnostics);
  return all;
}

}  // namespace karvo_core::packages
