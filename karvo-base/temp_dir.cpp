/*
 * Makes a uniquely named folder with mkdtemp and deletes it recursively when its owner is
 * destroyed or assigned over. An empty path_ means that nothing is owned, so each move clears the
 * source to keep two objects from removing one folder.
 */
#include "karvo-base/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace karvo {

Result<TempDir> TempDir::create(const std::string& prefix, const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    return fail(fmt::format("can't create a temporary folder in `{}`: {}", base.string(), std::strerror(errno)));
  }
  return TempDir(std::filesystem::path(buffer.data()));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, or its path would be lost.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;  // a destructor never reports; what's left is in the temp folder
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace karvo
