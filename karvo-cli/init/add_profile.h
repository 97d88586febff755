// Adding one connection profile to the user's profiles.yml without rewriting
// it: the entry is spliced into the text line by line, so comments, order and
// layout survive, and the file is replaced in one rename (a symbolic link
// stays one). A file that can't be read as UTF-8 text, a duplicate name, or a
// section karvo can't find by its header line leaves the file untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/profiles/profiles.h"

namespace karvo::init {

/// One connection field's value, as the profile stores it.
struct Field {
  std::string name;
  std::string value;
};
/// A profile's connection fields, in the plugin's order.
using Connection = std::vector<Field>;

/// Permissions of what add_profile creates. A profiles folder it creates is
/// always owner-only (0700); an existing mode is never widened.
struct Privacy {
  /// A secret typed in clear: the file is written owner-only (0600).
  bool holds_secret = false;
  /// The per-user `.karvo` folder: owner-only whenever this call creates it.
  std::optional<std::filesystem::path> user_folder;
  /// The file's folder is karvo's default, not one the user named: a file
  /// holding a secret narrows it to owner-only (0700).
  bool default_folder = false;
};

/// Splices the profile into the `sources:` or `destinations:` section of `path`.
karvo::Result<void> add_profile(const std::filesystem::path& path, karvo_core::profiles::Role role,
                                const std::string& name, const std::string& target,
                                const std::string& type, const Connection& fields,
                                const Privacy& privacy = {});

/// The profile's text block as it is spliced in, each line ending in "\n".
karvo::Result<std::string> profile_block(const std::string& name, const std::string& target,
                                         const std::string& type, const Connection& fields);

/// A scalar written so that a YAML 1.1 or 1.2 reader gives back this text:
/// plain when that is safe, else single-quoted, else double-quoted with
/// escapes for characters a quoted line can't hold. Fails for invalid UTF-8.
karvo::Result<std::string> yaml_text(std::string_view text);

}  // namespace karvo::init
