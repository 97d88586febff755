// Git packages on disk: running the `git` program (always as a program with
// arguments, never through a shell), cloning one package at a revision into
// the project, and the sync that installs what `karvo.lock` doesn't match.
// Clones go to a private temporary folder that is removed in every case.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_core::packages {

/// Which program runs as `git`: looked up on the search path unless it has a `/`.
struct GitProgram {
  std::string program = "git";
};

/// Standard output, trimmed; the error names the command line and git's complaint.
karvo::Result<std::string> git(const std::vector<std::string>& arguments,
                               const std::optional<std::filesystem::path>& folder,
                               const GitProgram& program = {});

/// Clones `url`, checks out `revision` and installs the tree; (name, commit).
karvo::Result<std::pair<std::string, std::string>> install_git(const std::filesystem::path& root,
                                                               std::string_view url, std::string_view revision,
                                                               const GitProgram& program = {});

/// Copies a folder tree, leaving out every `.git` entry and every symbolic link.
karvo::Result<void, std::error_code> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

/// Deletes a folder tree even where entries are write-protected; links are
/// removed, never followed.
karvo::Result<void, std::error_code> remove_dir_force(const std::filesystem::path& dir);

/// Called with one "package `…` from … at … (…)" text per installed package.
using OnInstalled = std::function<void(std::string_view)>;

/// Installs every declared git package whose pinned commit isn't installed and
/// pins it; success, or every error in the order met. An unreadable
/// `karvo.lock` is reported and never saved over.
karvo::Result<void, std::vector<std::string>> sync(const std::filesystem::path& root,
                                                   const OnInstalled& on_installed, const GitProgram& program = {});

}  // namespace karvo_core::packages
