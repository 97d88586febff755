// The starter project: seven files written into a new or empty folder (project
// file, plugin declarations, one example report and its SQL, two placeholder
// files and a .gitignore), and the `new` command around it. Files written
// before a failure stay; nothing is written into a folder that has entries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-cli/cli/cli.h"
#include "karvo-cli/output/printer.h"

namespace karvo::init {

struct Scaffold {
  std::string name;
  /// The source profile reports use when they name none.
  std::string profile;
  /// (plugin name, profile name) of each destination, in pick order.
  std::vector<std::pair<std::string, std::string>> destinations;
  /// Plugin package names to declare, in order; repeats allowed.
  std::vector<std::string> plugins;
};

/// Writes the seven files; returns their paths in the order written.
karvo::Result<std::vector<std::filesystem::path>> scaffold(const std::filesystem::path& dir,
                                                           const Scaffold& project);

/// The folder's last component in lower-case ASCII letters, digits and "_";
/// "my_reports" when nothing is left.
std::string project_name(const std::filesystem::path& dir);

enum class LetterCase { Lower, Upper };

/// Each character on its own: ASCII letters in the given case, digits kept,
/// anything else (a non-ASCII character, an invalid byte) one "_".
std::string ascii_word(std::string_view text, LetterCase letters);

/// The `new` command; true when it failed.
bool new_project(const std::filesystem::path& dir, const std::string& profile,
                 const std::string& source, const output::Printer& printer);

/// `karvo new` from its parsed arguments; the exit status.
int new_command(const cli::NewArgs& args, const output::Printer& printer);

}  // namespace karvo::init
