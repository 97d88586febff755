// Implementation details: the file is read into the yaml value tree and
// checked field by field; the first problem ends the load with one message.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "karvo-base/unique_fd.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/yaml/reader.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::lock {
namespace {

namespace fs = std::filesystem;
using karvo::fail;
using yaml::Mapping;
using yaml::Value;

// Bytes taken per read call in Lock::load. It sizes a stack buffer and sets no limit on the file,
// since the loop there goes on until the end.
constexpr std::size_t kReadChunkBytes = 16384;

// Tests the kinds one after another on the value without its tags. "a map" is what is left when
// the other tests have failed, so a further kind of value would need its own test above that line.
std::string type_name(const Value& value) {
  const Value& plain = value.untagged();
  if (plain.is_null()) return "null";
  if (plain.as_bool() != nullptr) return "a boolean";
  if (plain.as_number() != nullptr) return "a number";
  if (plain.as_string() != nullptr) return "a text";
  if (plain.as_sequence() != nullptr) return "a list";
  return "a map";
}

// Gives texts such as "invalid type: a list, expected a text". The place is missing here on
// purpose of layering: read_section puts the entry name in front and lock_error the file name.
karvo::Error wrong_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(value), expected);
}

// The mapping's entries by key text; a key that is no scalar is an error.
karvo::Result<std::vector<std::pair<std::string, const Value*>>> entries_of(const Value& value) {
  const Mapping* mapping = value.untagged().as_mapping();
  if (mapping == nullptr) return fail(wrong_type(value, "a map"));
  // The pointers lead into the value tree, so they hold only while the document lives. Lock::parse
  // keeps it until lock_of has copied the texts out. A vector also keeps repeated keys, and each
  // caller decides what a repeat means.
  std::vector<std::pair<std::string, const Value*>> out;
  for (const auto& entry : *mapping) {
    auto key = yaml::scalar_str(entry.key.untagged());
    if (!key) return fail(wrong_type(entry.key, "a text key"));
    out.emplace_back(*key, &entry.value);
  }
  return out;
}

// Strict on purpose of the type: an unquoted number or boolean is an error and is not turned into
// text. The writer's scalar() therefore quotes texts that would read back as another type.
karvo::Result<std::string> text_of(const Value& value) {
  const std::string* text = value.untagged().as_string();
  if (text == nullptr) return fail(wrong_type(value, "a text"));
  return *text;
}

// Picks the known fields of a struct-like map; unknown keys are ignored.
karvo::Result<std::map<std::string, const Value*>> fields_of(
    const Value& value, std::initializer_list<std::string_view> known,
    std::initializer_list<std::string_view> required) {
  auto entries = entries_of(value);
  if (!entries) return fail(std::move(entries).error());
  std::map<std::string, const Value*> out;
  for (const auto& [key, field] : *entries) {
    // Unknown keys are dropped before the duplicate test, so an unknown key may even appear twice.
    if (std::find(known.begin(), known.end(), key) == known.end()) continue;
    // emplace leaves an existing entry alone and returns false in `second`, which is how a
    // repeated known field is noticed.
    if (!out.emplace(key, field).second) return fail(fmt::format("duplicate field `{}`", key));
  }
  // Callers use at() on the names they list as required; this check is what keeps those calls from
  // throwing.
  for (std::string_view name : required) {
    if (!out.count(std::string(name))) return fail(fmt::format("missing field `{}`", name));
  }
  return out;
}

karvo::Result<Checksums> checksums_of(const Value& value) {
  const Value& plain = value.untagged();
  // A lone text becomes one entry under the empty platform name, the same shape write_locked turns
  // back into a single text.
  if (const std::string* digest = plain.as_string()) return Checksums::legacy_only(*digest);
  // Tested before entries_of, so a list or a number gets this message and not the "invalid type"
  // one.
  if (plain.as_mapping() == nullptr) return fail("data did not match any variant of untagged enum Raw");
  auto entries = entries_of(plain);
  if (!entries) return fail(std::move(entries).error());
  std::map<std::string, std::string> digests;
  for (const auto& [platform, digest] : *entries) {
    auto text = text_of(*digest);
    if (!text) return fail("data did not match any variant of untagged enum Raw");
    // Assignment means that a platform given twice keeps its later digest.
    digests[platform] = *text;
  }
  return Checksums::from_map(std::move(digests));
}

karvo::Result<Locked> locked_of(const Value& value) {
  // `from` and `provides` are known but not required, so they are looked up with find below, while
  // the two required fields go through at().
  auto fields = fields_of(value, {"version", "sha256", "from", "provides"}, {"version", "sha256"});
  if (!fields) return fail(std::move(fields).error());
  Locked out;
  auto version_text = text_of(*fields->at("version"));
  if (!version_text) return fail(std::move(version_text).error());
  auto version = semver::parse_version(*version_text);
  if (!version) return fail(std::move(version).error());
  out.version = *version;
  auto sha256 = checksums_of(*fields->at("sha256"));
  if (!sha256) return fail(std::move(sha256).error());
  out.sha256 = std::move(*sha256);
  if (auto from = fields->find("from"); from != fields->end()) {
    auto text = text_of(*from->second);
    if (!text) return fail(std::move(text).error());
    out.from = std::move(*text);
  }
  auto provides = fields->find("provides");
  // No `provides` key means an empty list. A key with a null value is different: it reaches the
  // list check below and fails with "invalid type: null, expected a list".
  if (provides == fields->end()) return out;
  const yaml::Sequence* items = provides->second->untagged().as_sequence();
  if (items == nullptr) return fail(wrong_type(*provides->second, "a list"));
  for (const Value& item : *items) {
    auto text = text_of(item);
    if (!text) return fail(std::move(text).error());
    // One id that does not parse rejects the whole entry, and with it the whole load.
    auto id = karvo_protocol::PluginId::parse(*text);
    if (!id) return fail(std::move(id).error());
    out.provides.push_back(std::move(*id));
  }
  return out;
}

karvo::Result<LockedPackage> package_of(const Value& value) {
  auto fields = fields_of(value, {"git", "revision", "commit"}, {"git", "revision", "commit"});
  if (!fields) return fail(std::move(fields).error());
  auto git = text_of(*fields->at("git"));
  if (!git) return fail(std::move(git).error());
  auto revision = text_of(*fields->at("revision"));
  if (!revision) return fail(std::move(revision).error());
  auto commit = text_of(*fields->at("commit"));
  if (!commit) return fail(std::move(commit).error());
  // The values are matched by position, so their order must follow the members of LockedPackage.
  return LockedPackage{std::move(*git), std::move(*revision), std::move(*commit)};
}

// Fills one of the three maps from a YAML map, converting each value.
template <typename T, typename Convert>
karvo::Result<void> read_section(const Value& value, std::map<std::string, T>& out, Convert convert) {
  auto entries = entries_of(value);
  if (!entries) return fail(std::move(entries).error());
  for (const auto& [name, item] : *entries) {
    auto converted = convert(*item);
    // A plugin `a` without a digest yields "a: missing field `sha256`"; Lock::parse then adds the
    // file name before it.
    if (!converted) return fail(fmt::format("{}: {}", name, converted.error()));
    out[name] = std::move(*converted);
  }
  return {};
}

karvo::Result<Lock> lock_of(const Value& document) {
  // No section is required, so an empty map reads as an empty lock. That is the `{}` the writer
  // produces for a lock without entries.
  auto fields = fields_of(document, {"plugins", "packages", "local"}, {});
  if (!fields) return fail(std::move(fields).error());
  Lock lock;
  if (auto it = fields->find("plugins"); it != fields->end()) {
    auto read = read_section(*it->second, lock.plugins, locked_of);
    if (!read) return fail(std::move(read).error());
  }
  if (auto it = fields->find("packages"); it != fields->end()) {
    auto read = read_section(*it->second, lock.packages, package_of);
    if (!read) return fail(std::move(read).error());
  }
  if (auto it = fields->find("local"); it != fields->end()) {
    // A local entry is just a text, so text_of itself serves as the converter.
    auto read = read_section(*it->second, lock.local, text_of);
    if (!read) return fail(std::move(read).error());
  }
  return lock;
}

karvo::Error lock_error(std::string_view message) { return fmt::format("{}: {}", kFileName, message); }

}  // namespace

// Both kinds of failure, YAML syntax and field checks, get the file name here exactly once, which
// is why load returns this result unchanged.
karvo::Result<Lock> Lock::parse(std::string_view text) {
  auto document = yaml::read_document(text);
  if (!document) return fail(lock_error(document.error().message));
  auto lock = lock_of(*document);
  if (!lock) return fail(lock_error(lock.error()));
  return lock;
}

karvo::Result<Lock> Lock::load(const fs::path& root) {
  karvo::UniqueFd fd(::open((root / kFileName).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is a normal state and gives an empty lock. Other open errors, such as denied
    // permission, are reported, so they can't pass for an empty lock.
    if (errno == ENOENT) return Lock{};
    return fail(lock_error(std::strerror(errno)));
  }
  std::string text;
  char buffer[kReadChunkBytes];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the call before it read anything, so repeating it loses no bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lock_error(std::strerror(errno)));
    // Only a return of 0 marks the end. A short read is no sign of it, so the loop appends the n
    // bytes it got and asks again.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return parse(text);
}

// Returns a copy, so the result stays valid when the lock is changed later. An unknown name gives
// nullopt.
std::optional<Locked> Lock::get(std::string_view package) const {
  auto it = plugins.find(std::string(package));
  if (it == plugins.end()) return std::nullopt;
  return it->second;
}

}  // namespace karvo_core::lock
