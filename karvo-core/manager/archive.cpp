/*
 * Reads gzipped tar archives from memory and returns chosen files as byte strings. One walk over
 * the entries does the opening, error reporting and path checks, and hands each entry to a
 * callback that decides whether to read its data and whether to go on. Finding a program stops at
 * the first match, while collecting files by name runs to the end of the archive. Both match on
 * the last path component, so the folder an entry sits in doesn't matter.
 */
#include "karvo-core/manager/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "karvo-protocol/plugin_id.h"

namespace karvo_core::manager {
namespace {

constexpr std::size_t kReadBufferBytes = 32 * 1024;

// Frees the reader on each way out of walk, including the early error returns.
struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};

// Compares whole components, so a..b passes while bin/../../evil is refused at its second
// component. A .. is refused even where the path as a whole would stay inside, as in a/../b.
bool leaves_folder(std::string_view path) {
  if (path.starts_with('/')) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    // min turns npos into the path's length, so the last component is checked like the others.
    const auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A file counts either under the package's own program name or under a single plugin's name whose
// package part equals package.
bool is_program_name(std::string_view name, std::string_view package) {
  if (name == karvo_protocol::package_executable_name(package)) return true;
  const auto single = karvo_protocol::parse_executable_name(name);
  return single && single->second == package;
}

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text == nullptr ? "unreadable archive" : text;
}

// Trailing slashes go first, so a folder entry x/karvo/ yields karvo and not an empty name.
std::string last_component(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

karvo::Result<std::string> read_entry(archive* reader) {
  std::string bytes;
  char buffer[kReadBufferBytes];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer, sizeof(buffer));
    // A negative count ends in an error and the bytes read so far are discarded, so a truncated
    // archive can't pass as a shorter file.
    if (got < 0) return karvo::fail(reader_error(reader));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Hands every entry in order to `visit` (the reader, the entry, its path and
// last component) until it answers false; its error ends the walk.
using Visit = std::function<karvo::Result<bool>(archive*, archive_entry*, const std::string& path,
                                                const std::string& name)>;

// The path check comes before visit, so a callback never sees an entry that leaves its folder.
// Entries are checked as they are reached: once visit answers false, the rest of the archive isn't
// read.
karvo::Result<void> walk(std::string_view archive_bytes, const Visit& visit) {
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) !=
      ARCHIVE_OK) {
    return karvo::fail(reader_error(reader.get()));
  }
  // Owned by the reader and reused for the next header, so a callback must not keep or free it.
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // libarchive's codes are negative and fall with severity, so a header with a mere warning is
    // still used.
    if (status < ARCHIVE_WARN) return karvo::fail(reader_error(reader.get()));
    const char* raw = archive_entry_pathname(entry);
    const std::string path = raw == nullptr ? "" : raw;
    if (leaves_folder(path)) {
      return karvo::fail(fmt::format("the archive entry `{}` points outside its folder", path));
    }
    auto more = visit(reader.get(), entry, path, last_component(path));
    if (!more) return karvo::fail(more.error());
    if (!*more) return {};
  }
}

}  // namespace

bool is_archive_address(std::string_view url) {
  return url.ends_with(".tar.gz") || url.ends_with(".tgz");
}

karvo::Result<ArchivedProgram> find_program(std::string_view archive_bytes,
                                            std::string_view package) {
  std::optional<ArchivedProgram> found;
  auto walked = walk(archive_bytes, [&](archive* reader, archive_entry* entry, const std::string& path,
                                        const std::string& name) -> karvo::Result<bool> {
    if (!is_program_name(name, package)) return true;
    // A link or folder under the program's name ends the search with an error; later entries
    // aren't tried instead.
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return karvo::fail(fmt::format("the archive entry `{}` isn't a regular file", path));
    }
    auto bytes = read_entry(reader);
    if (!bytes) return karvo::fail(bytes.error());
    found = ArchivedProgram{name, *bytes};
    return false;
  });
  if (!walked) return karvo::fail(walked.error());
  if (found) return *found;
  return karvo::fail(fmt::format("the archive doesn't contain `{}`",
                                 karvo_protocol::package_executable_name(package)));
}

karvo::Result<std::map<std::string, std::string, std::less<>>> find_files(
    std::string_view archive_bytes, std::initializer_list<std::string_view> names) {
  std::map<std::string, std::string, std::less<>> found;
  auto walked = walk(archive_bytes, [&](archive* reader, archive_entry* entry, const std::string&,
                                        const std::string& name) -> karvo::Result<bool> {
    if (std::find(names.begin(), names.end(), name) == names.end()) return true;
    if (archive_entry_filetype(entry) != AE_IFREG) return true;
    auto bytes = read_entry(reader);
    if (!bytes) return karvo::fail(bytes.error());
    // Assigning by name lets a later file replace an earlier one, while an empty file leaves the
    // earlier content in place.
    if (!bytes->empty()) found[name] = std::move(*bytes);
    // Going on after a match is what lets the last file win. It also means that damage behind a
    // file already found still fails the call.
    return true;
  });
  if (!walked) return karvo::fail(walked.error());
  return found;
}

}  // namespace karvo_core::manager
