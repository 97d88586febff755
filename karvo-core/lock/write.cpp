// Implementation details: the document is written by hand in the block style
// a YAML emitter produces; scalars stay plain unless reading them back plain
// would change their type or text, in which case they are double-quoted.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::lock {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// signed char gives for bytes above 0x7f. Digests are stored in this form, so they can be compared
// as plain strings.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A character outside this set, such as a space, `#` or a quote, makes scalar() quote the whole
// text.
bool plain_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._/:@+-").find(c) != std::string_view::npos;
}

// Plain scalars that a core-schema reader would not read back as this text.
bool reads_as_other_type(std::string_view text) {
  static constexpr std::string_view kWords[] = {"null", "Null", "NULL", "true", "True",
                                                "TRUE", "false", "False", "FALSE"};
  if (std::find(std::begin(kWords), std::end(kWords), text) != std::end(kWords)) return true;
  // A text such as `12` would come back as a number, and text_of on the reading side would reject
  // it.
  return yaml::parse_number(text).has_value();
}

bool can_be_plain(std::string_view text) {
  // An empty plain scalar reads back as null, so empty text must be quoted.
  if (text.empty() || !std::all_of(text.begin(), text.end(), plain_char)) return false;
  const char first = text.front();
  // A leading `-` can start a list item, `@` is reserved at the start of a YAML scalar, and a
  // final `:` would look like a map key.
  if (first == '-' || first == ':' || first == '@' || text.back() == ':') return false;
  return !reads_as_other_type(text);
}

// Returns the text unchanged or in double quotes: `a b` becomes `"a b"`, and a tab inside becomes
// `\x09`. Bytes from 0x80 up are copied as they are, because `\x` in YAML names a code point and
// would break up UTF-8 sequences.
std::string scalar(std::string_view text) {
  if (can_be_plain(text)) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write_locked(std::string& out, const std::string& name, const Locked& locked) {
  out += fmt::format("  {}:\n    version: {}\n", scalar(name), scalar(semver::to_string(locked.version)));
  const auto& digests = locked.sha256.entries();
  // One entry under the empty platform name is written as a single text, which checksums_of reads
  // back into the same form.
  if (digests.size() == 1 && digests.begin()->first.empty()) {
    out += fmt::format("    sha256: {}\n", scalar(digests.begin()->second));
  } else if (digests.empty()) {
    // A bare `sha256:` would read as null and fail in checksums_of, so the empty map is spelled
    // out.
    out += "    sha256: {}\n";
  } else {
    out += "    sha256:\n";
    for (const auto& [platform, digest] : digests) {
      out += fmt::format("      {}: {}\n", scalar(platform), scalar(digest));
    }
  }
  if (locked.from) out += fmt::format("    from: {}\n", scalar(*locked.from));
  // Leaving the key out matters for an empty list: `provides:` with nothing below it would read as
  // null, and locked_of wants a list.
  if (locked.provides.empty()) return;
  out += "    provides:\n";
  for (const auto& id : locked.provides) out += fmt::format("    - {}\n", scalar(id.text()));
}

// Sections come in a fixed order and entries in map order, so equal locks give equal text. Empty
// sections are left out.
std::string document(const Lock& lock) {
  std::string out;
  if (!lock.plugins.empty()) {
    out += "plugins:\n";
    for (const auto& [name, locked] : lock.plugins) write_locked(out, name, locked);
  }
  if (!lock.packages.empty()) {
    out += "packages:\n";
    for (const auto& [name, package] : lock.packages) {
      out += fmt::format("  {}:\n    git: {}\n    revision: {}\n    commit: {}\n", scalar(name),
                         scalar(package.git), scalar(package.revision), scalar(package.commit));
    }
  }
  if (!lock.local.empty()) {
    out += "local:\n";
    for (const auto& [name, path] : lock.local) out += fmt::format("  {}: {}\n", scalar(name), scalar(path));
  }
  // lock_of needs a map, so a lock without entries is written as an empty one and not as an empty
  // document.
  return out.empty() ? "{}\n" : out;
}

// AtomicFile's texts end with the system error after the last ": ".
std::string system_error_of(const std::string& message) {
  const auto colon = message.rfind(": ");
  // Skips the colon and the space: "a: b: c" gives "c". A message without the separator is used
  // whole.
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

}  // namespace

Checksums Checksums::legacy_only(std::string_view digest) {
  Checksums out;
  // The empty key marks a digest that belongs to no named platform.
  out.entries_[""] = lower(digest);
  return out;
}

Checksums Checksums::from_map(std::map<std::string, std::string> entries) {
  Checksums out;
  for (auto& [platform, digest] : entries) out.entries_[platform] = lower(digest);
  return out;
}

void Checksums::insert(const std::string& platform, std::string_view digest) {
  // A digest for a named platform replaces the unnamed one; erasing an absent key does nothing.
  entries_.erase("");
  entries_[platform] = lower(digest);
}

void Checksums::merge(const Checksums& other) {
  for (const auto& [platform, digest] : other.entries_) {
    // emplace keeps a digest already held for the platform, so `other` only fills gaps. Its
    // unnamed digest is not taken over.
    if (!platform.empty()) entries_.emplace(platform, digest);
  }
}

bool Checksums::contains(std::string_view digest) const {
  // Stored digests are lower-case already, so lowering the argument once makes the comparison
  // ignore case.
  const std::string wanted = lower(digest);
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return !entry.first.empty() && entry.second == wanted;
  });
}

std::string Lock::text() const { return fmt::format("{}\n{}", kHeader, document(*this)); }

karvo::Result<void> Lock::save(const std::filesystem::path& root) const {
  auto written = karvo::write_file_atomically(root / kFileName, text());
  // Only the system error is kept from the message, so the result has the same "file name: reason"
  // form as the errors of Lock::load.
  if (!written) return karvo::fail(fmt::format("{}: {}", kFileName, system_error_of(written.error())));
  return {};
}

}  // namespace karvo_core::lock
