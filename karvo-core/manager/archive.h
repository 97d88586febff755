// Finding a plugin program, or the host program and its receipt, inside a
// downloaded .tar.gz/.tgz, wholly in memory. Nothing is written to disk here.
// An archive with an entry that would land outside its folder (absolute path,
// `..`) is refused whole, and a program must be a regular file, never a link.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_core::manager {

struct ArchivedProgram {
  /// The entry's last path component.
  std::string file_name;
  std::string bytes;
};

/// Whether the address names an archive, by its very end.
bool is_archive_address(std::string_view url);

/// The first entry named `karvo-plugin-<package>` or `karvo-<kind>-<package>`.
karvo::Result<ArchivedProgram> find_program(std::string_view archive_bytes,
                                            std::string_view package);

/// For each of `names` found, the content of the last non-empty regular-file
/// entry whose last path component is that name, keyed by the name. Links,
/// folders and empty files of those names count as absent. The error is the
/// archive reader's message.
karvo::Result<std::map<std::string, std::string, std::less<>>> find_files(
    std::string_view archive_bytes, std::initializer_list<std::string_view> names);

}  // namespace karvo_core::manager
