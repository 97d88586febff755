// Finding a plugin program inside a downloaded .tar.gz/.tgz, wholly in
// memory. Nothing is written to disk here. An archive with an entry that
// would land outside its folder (absolute path, `..`) is refused whole, and
// the program must be a regular file, never a link.
#pragma once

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

}  // namespace karvo_core::manager
