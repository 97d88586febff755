// TempDir: a fresh private folder that is removed, with everything in it, when
// its owner goes away. Creating one can fail (a full or read-only disk), so
// construction goes through create().
#pragma once

#include <filesystem>
#include <string>

#include "karvo-base/result.h"

namespace karvo {

class TempDir {
 public:
  /// Creates `<parent>/<prefix>XXXXXX`; parent defaults to the system temp folder.
  static Result<TempDir> create(const std::string& prefix = "karvo-",
                                const std::filesystem::path& parent = {});

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

}  // namespace karvo
