// Implementation details: plain scalars are kept to a small safe alphabet and
// checked against the implicit types of both YAML 1.1 (python3-yaml, other
// tools users edit the file with) and 1.2 (our reader), since a value that
// one of them reads as a number, boolean, null or date would change meaning.
// The file is replaced through AtomicFile beside the link's final target, so
// a crash leaves the old file and a symbolic link keeps pointing where it did.

#include "karvo-cli/init/add_profile.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "karvo-base/atomic_file.h"
#include "karvo-base/folders.h"
#include "karvo-base/read_file.h"
#include "karvo-core/yaml/reader.h"
#include "karvo-core/yaml/value.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-text/pattern.h"
#include "karvo-text/unicode.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;
namespace yaml = karvo_core::yaml;

// The most links followed to find the file a profiles.yml link stands for.
constexpr int kMaxLinks = 40;

// Numbers and dates as YAML 1.1 resolves them, restricted to what the plain
// alphabet below can spell (no blanks or colons).
constexpr std::string_view kImplicitNumber =
    R"(^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+)"
    R"(|[-+]?[0-9][0-9_]*\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?)"
    R"(|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN)|[0-9]{4}-[0-9]{2}-[0-9]{2})$)";

// Matched whole and by exact case, so `yes` is quoted while `yEs` or `yesterday` can stay plain.
// Add a word here if a YAML version resolves it to a boolean or null.
constexpr std::array<std::string_view, 26> kImplicitWords = {
    "y",  "Y",    "yes",  "Yes",  "YES",   "n",     "N",     "no", "No",
    "NO", "true", "True", "TRUE", "false", "False", "FALSE", "on", "On",
    "ON", "off",  "Off",  "OFF",  "null",  "Null",  "NULL",  "~"};

// The alphabet leaves out blanks, colons, `#`, quotes and brackets, so a text that passes can't
// open a comment, a mapping or a flow collection. Bytes above 0x7f fail too, which means a name
// such as `Müller` ends up quoted.
bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./-+@").find(c) != std::string_view::npos;
}

bool can_be_plain(std::string_view text) {
  // An empty plain scalar reads as null, so an empty text has to be quoted.
  if (text.empty() || !std::all_of(text.begin(), text.end(), plain_char)) return false;
  // `-` and `@` are fine inside a value but not in front: `@` can't start a plain scalar, and `-`
  // can mark a list entry.
  if (text.front() == '-' || text.front() == '@') return false;
  if (std::find(kImplicitWords.begin(), kImplicitWords.end(), text) != kImplicitWords.end())
    return false;
  // Each number check catches what the other misses: `1e5` and `0o17` don't match kImplicitNumber,
  // which wants a dot before an exponent and knows no `0o`, so they depend on this call.
  if (yaml::parse_number(text)) return false;
  auto number = karvo_text::Pattern::compile(kImplicitNumber);
  return number && !number->is_found_in(text);
}

// Characters a quoted scalar on one line can't carry as they are: controls
// (tab too, which some readers trim), and what YAML counts as line breaks or
// not printable.
bool needs_escape(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
         c == 0xfeff || c == 0xfffe || c == 0xffff;
}

// Needs valid UTF-8, which yaml_text checks before it calls this. The text is walked by code
// point, since characters such as U+2028 take several bytes but need one escape.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto [scalar, length] = karvo_text::unicode::decode_at(text, at);
    if (scalar == '"' || scalar == '\\') {
      out += '\\';
      out += static_cast<char>(scalar);
    } else if (scalar == '\t') {
      out += "\\t";
    } else if (scalar <= 0xff && needs_escape(scalar)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(scalar));
    } else if (needs_escape(scalar)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(scalar));
    } else {
      // The character's own bytes are copied, so letters beyond ASCII stay readable in the file.
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

// True for an empty line as well, since nothing is found in it.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The result is a view into `line` and is valid only as long as that text is. Leading blanks stay,
// which is why an indented header doesn't match in add_profile.
std::string_view trim_end(std::string_view line) {
  const std::size_t end = line.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// Lines at "\n", one "\r" dropped before each line end; a final line end
// opens no further line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The last line has no line end here, so a "\r" at its end is kept.
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The same word serves as the key looked up in the parsed document and, with a colon added, as the
// header line searched for in the text.
std::string section_name(karvo_core::profiles::Role role) {
  return role == karvo_core::profiles::Role::Source ? "sources" : "destinations";
}

// The file behind any symbolic links, so the new text goes beside it.
karvo::Result<fs::path> final_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    // A path that doesn't exist isn't a link and is returned as it is. That lets a new file be
    // created, also where a link points at a file that isn't there yet.
    if (!fs::is_symlink(fs::symlink_status(at, error))) return at;
    const fs::path target = fs::read_symlink(at, error);
    if (error) return karvo::fail(fmt::format("can't read {}: {}", path.string(), error.message()));
    // A relative link counts from the folder that holds the link, not from the working directory.
    // Links that form a cycle use up kMaxLinks and end in the error below.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return karvo::fail(
      fmt::format("can't read {}: {}", path.string(),
                  std::make_error_code(std::errc::too_many_symbolic_link_levels).message()));
}

// The present text; empty for a file that doesn't exist.
karvo::Result<std::string> current_text(const fs::path& shown, const fs::path& file) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return std::string();
  auto text = karvo::read_file(file);
  if (!text) return karvo::fail(fmt::format("can't read {}: {}", shown.string(), text.error()));
  if (!karvo_text::is_valid_utf8(*text)) {
    return karvo::fail(
        fmt::format("can't read {}: it isn't UTF-8 text; it was left as it is", shown.string()));
  }
  return std::move(*text);
}

// Refuses a duplicate name, and a section the header rule can't find.
karvo::Result<void> check_existing(std::string_view text, const fs::path& shown,
                                   karvo_core::profiles::Role role, const std::string& name,
                                   bool header_found) {
  auto document = yaml::read_document(text);
  // Text that doesn't parse or fails string_keys passes unchecked, and the edit then rests on the
  // header line alone.
  if (!document || !yaml::string_keys(*document)) return {};
  const yaml::Mapping* top = document->untagged().as_mapping();
  if (top == nullptr) return {};
  const yaml::Value* section = yaml::find(*top, section_name(role));
  if (section == nullptr) return {};
  const yaml::Mapping* entries = section->untagged().as_mapping();
  // Tested before the header, so `sources: {warehouse: {}}` is reported as a duplicate and not as
  // an unusable header. `entries` is null for a section with nothing under it, which can't hold a
  // duplicate.
  if (entries != nullptr && yaml::find(*entries, name) != nullptr) {
    return karvo::fail(fmt::format("{} profile `{}` already exists in {}",
                                   karvo_core::profiles::role_word(role), name, shown.string()));
  }
  // Without this refusal splice would take the section for missing and append a second `sources:`
  // key to the file.
  if (!header_found) {
    return karvo::fail(
        fmt::format("{} has a `{}` section whose header isn't a plain `{}:` line, so karvo can't "
                    "add to it; add the profile "
                    "by hand",
                    shown.string(), section_name(role), section_name(role)));
  }
  return {};
}

// `header_at` must be an index into `lines`, or empty to start a new section at the end. Lines
// carry no line ends here.
std::vector<std::string> splice(std::vector<std::string> lines, std::string_view header,
                                std::optional<std::size_t> header_at,
                                const std::vector<std::string>& block) {
  if (!header_at) {
    while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
    // Blank lines at the end were dropped, so exactly one separates the new section from what
    // comes before. A file with nothing else in it starts directly with the header.
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back(header);
    lines.insert(lines.end(), block.begin(), block.end());
    return lines;
  }
  const std::size_t h = *header_at;
  // `end` becomes the index just past the section's last line that isn't blank. It first runs over
  // empty lines, indented lines and comments at the first column, then steps back over blank ones,
  // never past the header. For `sources:`, `  old:`, `    target: dev`, an empty line and
  // `destinations:` it runs to 4 and returns to 3, so the empty line still stands before
  // `destinations:`.
  std::size_t end = h + 1;
  while (end < lines.size() &&
         (lines[end].empty() || lines[end].front() == ' ' || lines[end].front() == '#'))
    ++end;
  while (end > h + 1 && is_blank(lines[end - 1])) --end;
  std::vector<std::string> inserted;
  // Entries are set apart by an empty line, but the first one follows its header directly.
  if (end > h + 1) inserted.emplace_back();
  inserted.insert(inserted.end(), block.begin(), block.end());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), inserted.begin(), inserted.end());
  return lines;
}

// The new file's permissions: a secret narrows to the owner's read and write;
// an existing file otherwise keeps its own.
std::optional<fs::perms> file_mode(const fs::path& file, bool holds_secret) {
  constexpr fs::perms kSecret = fs::perms::owner_read | fs::perms::owner_write;
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (!error && fs::exists(status)) {
    const fs::perms present = status.permissions() & fs::perms::mask;
    return holds_secret ? present & kSecret : present;
  }
  if (holds_secret) return kSecret;
  return std::nullopt;
}

// Runs before the file is written, so a folder that has to be narrowed already is when the secret
// arrives. Both folders are passed as private ones; other missing parents aren't in that list.
karvo::Result<void> prepare_folder(const fs::path& folder, const Privacy& privacy) {
  std::vector<fs::path> private_folders{folder};
  if (privacy.user_folder) private_folders.push_back(*privacy.user_folder);
  if (auto created = karvo::create_folders(folder, private_folders); !created) {
    return karvo::fail(created.error().message());
  }
  if (!privacy.holds_secret || !privacy.default_folder) return {};
  std::error_code error;
  const fs::perms present = fs::status(folder, error).permissions() & fs::perms::mask;
  if (error) return karvo::fail(error.message());
  // Drops group and other access and leaves the owner's bits as they were, so 0750 becomes 0700.
  // The change is skipped when there is nothing to drop.
  const fs::perms narrowed = present & fs::perms::owner_all;
  if (narrowed != present) fs::permissions(folder, narrowed, fs::perm_options::replace, error);
  if (error) return karvo::fail(error.message());
  return {};
}

}  // namespace

karvo::Result<std::string> yaml_text(std::string_view text) {
  // Has to come first, since the decoding below and in double_quoted relies on valid UTF-8.
  if (!karvo_text::is_valid_utf8(text)) return karvo::fail("the value isn't UTF-8 text");
  if (can_be_plain(text)) return std::string(text);
  bool plain_line = true;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = karvo_text::unicode::decode_at(text, at);
    if (decoded.scalar == '\t' || needs_escape(decoded.scalar)) plain_line = false;
    at += decoded.length_bytes;
  }
  // Single quotes have no escapes, so one character that needs an escape moves the whole text to
  // double quotes.
  if (!plain_line) return double_quoted(text);
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A doubled quote is the only special sequence between single quotes: `it's` becomes
    // `'it''s'`, while a backslash stands for itself. Going byte by byte is fine, as no byte of a
    // longer UTF-8 character equals a quote.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

karvo::Result<std::string> profile_block(const std::string& name, const std::string& target,
                                         const std::string& type, const Connection& fields) {
  // Puts the name of the part in front of yaml_text's error. The message doesn't repeat a rejected
  // value, which may be a password.
  const auto text = [](std::string_view what,
                       std::string_view value) -> karvo::Result<std::string> {
    auto written = yaml_text(value);
    if (!written) return karvo::fail(fmt::format("{}: {}", what, written.error()));
    return written;
  };
  auto name_text = text("the profile name", name);
  if (!name_text) return name_text;
  auto target_text = text("the target name", target);
  if (!target_text) return target_text;
  auto type_text = text("the plugin name", type);
  if (!type_text) return type_text;
  // The target's text is used twice, as the value of `target:` and as the key under `targets:`,
  // and the two must agree. The two leading spaces put the entry inside a section whose header is
  // at the first column.
  std::string out =
      fmt::format("  {}:\n    target: {}\n    targets:\n      {}:\n        type: {}\n", *name_text,
                  *target_text, *target_text, *type_text);
  for (const Field& field : fields) {
    // The label goes through lossy_utf8 because the field name may itself be the invalid text
    // being reported.
    auto key =
        text(fmt::format("the field name `{}`", karvo_text::lossy_utf8(field.name)), field.name);
    if (!key) return key;
    auto value = text(fmt::format("`{}`", *key), field.value);
    if (!value) return value;
    out += fmt::format("        {}: {}\n", *key, *value);
  }
  return out;
}

karvo::Result<void> add_profile(const fs::path& path, karvo_core::profiles::Role role,
                                const std::string& name, const std::string& target,
                                const std::string& type, const Connection& fields,
                                const Privacy& privacy) {
  // Resolved once, so that reading, the mode and the replacement all concern the same file.
  // Messages keep naming `path`, which is what the user knows.
  auto file = final_target(path);
  if (!file) return karvo::fail(file.error());
  auto text = current_text(path, *file);
  if (!text) return karvo::fail(text.error());
  std::vector<std::string> lines = split_lines(*text);
  const std::string header = section_name(role) + ":";
  std::optional<std::size_t> header_at;
  for (std::size_t i = 0; i < lines.size() && !header_at; ++i) {
    // The first match wins. Only trailing blanks are ignored, so `sources: # mine` is no match and
    // is left for check_existing to refuse.
    if (trim_end(lines[i]) == header) header_at = i;
  }
  if (auto checked = check_existing(*text, path, role, name, header_at.has_value()); !checked)
    return checked;
  auto block = profile_block(name, target, type, fields);
  // From here on the input has been accepted. Everything that can refuse it runs above, before a
  // folder is created or a file is opened for writing.
  if (!block) return karvo::fail(block.error());
  lines = splice(std::move(lines), header, header_at, split_lines(*block));
  std::string out;
  // Each line gets a plain "\n", so "\r\n" line ends are converted throughout the file and a
  // missing final line end is added.
  for (const std::string& line : lines) out += line + "\n";

  // A bare file name has an empty parent path; "." stands for the current folder.
  const fs::path folder = file->parent_path().empty() ? fs::path(".") : file->parent_path();
  if (auto prepared = prepare_folder(folder, privacy); !prepared) return prepared;
  auto written = karvo::AtomicFile::create(*file, karvo::Sync::OnCommit,
                                           file_mode(*file, privacy.holds_secret));
  const auto write_error = [&](const karvo::FileError& error) {
    return karvo::fail(fmt::format("can't write {}: {}", path.string(), error.code.message()));
  };
  if (!written) return write_error(written.error());
  if (auto bytes = written->write(out); !bytes) return write_error(bytes.error());
  // A failed write returns before this call, so incomplete text is never committed over the old
  // file.
  if (auto committed = written->commit(); !committed) return write_error(committed.error());
  return {};
}

}  // namespace karvo::init
