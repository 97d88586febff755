// The zip side of XLSX reading: one open archive and its parts read whole
// under kMaxPartBytes, whatever sizes the archive's headers claim, since a
// workbook is outside input and its headers may lie.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_workbook {

/// Largest uncompressed size of one XLSX part.
constexpr std::uint64_t kMaxPartBytes = 128ull * 1024 * 1024;

class ZipArchive {
 public:
  static karvo::Result<ZipArchive> open(const std::filesystem::path& file);

  bool has(const std::string& part) const;
  /// Every entry name, in the archive's order.
  std::vector<std::string> names() const;
  /// The part's bytes; an error when it is missing, damaged or too large.
  karvo::Result<std::string> read(const std::string& part) const;

 private:
  struct Closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  explicit ZipArchive(zip_t* archive) : archive_(archive) {}

  std::unique_ptr<zip_t, Closer> archive_;
};

}  // namespace karvo_workbook
