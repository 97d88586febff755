/*
 * Writes the bytes to a temporary file, sets its mode and renames it to the final name. All of
 * this happens inside the version folder, so the rename stays on one file system. A step runs only
 * after the one before it succeeded, and a failed mode change or rename removes the temporary
 * file.
 */
#include "karvo-core/manager/place.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "karvo-base/folders.h"

namespace karvo_core::manager {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kProgramPerms = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;

karvo::Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show up only here; the stream is
  // tested again afterwards.
  if (out) out.close();
  if (!out) {
    const std::error_code error(errno, std::generic_category());
    return karvo::fail(fmt::format("can't write {}: {}", path.string(), error.message()));
  }
  return {};
}

}  // namespace

karvo::Result<fs::path> place_program(const fs::path& version_dir, std::string_view file_name,
                                      std::string_view bytes, const std::vector<fs::path>& private_folders) {
  if (auto created = karvo::create_folders(version_dir, private_folders); !created) {
    return karvo::fail(fmt::format("can't create {}: {}", version_dir.string(), created.error().message()));
  }
  std::error_code error;
  const fs::path temporary = version_dir / fmt::format(".download-{}", getpid());
  auto written = write_bytes(temporary, bytes);
  if (!written) return karvo::fail(written.error());
  // Set before the rename, so the final name never shows a program that can't be run yet.
  // Replacing the mode makes it independent of the umask.
  fs::permissions(temporary, kProgramPerms, fs::perm_options::replace, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return karvo::fail(error.message());
  }
  // Leading folders in the name are dropped: "bin/tool" becomes "tool" directly in the version
  // folder.
  const fs::path final_path = version_dir / fs::path(file_name).filename();
  fs::rename(temporary, final_path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return karvo::fail(fmt::format("can't install {}: {}", final_path.string(), error.message()));
  }
  return final_path;
}

}  // namespace karvo_core::manager
