// How the running karvo was installed, decided from its canonical path, the
// package managers' folders and the receipt beside it; and the Python
// interpreter of a pip installation. Nothing here fails: every problem (no
// receipt, bad JSON, a folder that doesn't exist) falls through to the next
// rule or to `Other`. Only the receipt and the named folders are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "karvo-base/result.h"
#include "karvo-cli/steps/session.h"

namespace karvo::system {

/// Unpacked from a release archive: the program may replace itself.
struct ReleaseArchive {};
struct Pip {
  /// The interpreter to run pip with: a path, or the bare name "python3".
  std::filesystem::path python;
};
struct Uv {};
struct Pipx {};
struct Homebrew {};
struct Scoop {};
/// Built from source or copied by hand: never updated.
struct Other {};

using InstallMethod = std::variant<ReleaseArchive, Pip, Uv, Pipx, Homebrew, Scoop, Other>;

/// The receipt file that release archives and the Python package place beside the program.
inline constexpr std::string_view kReceiptName = "karvo-receipt.json";

/// `karvo-receipt.json`: an object (or an array of the two values in this
/// order); other keys are ignored, a key given twice is an error.
struct Receipt {
  std::uint32_t schema = 0;
  std::string source;
};

Result<Receipt> parse_receipt(std::string_view text);

/// `exe` is the running program's path made canonical.
InstallMethod detect(const std::filesystem::path& exe, const steps::PackageFolders& folders);

/// The interpreter of the environment whose site-packages (or dist-packages)
/// holds `exe`, when it exists; else "python3".
std::filesystem::path python_of(const std::filesystem::path& exe);

}  // namespace karvo::system
