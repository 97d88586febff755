// An XLSX package held whole in memory for editing: every zip entry's bytes
// in the archive's order, each read under kMaxPartBytes. Saving writes the
// entries back in that order, so parts nobody replaced keep their bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_workbook {

/// Largest uncompressed size of all parts together: the per-part cap alone
/// would let a bomb of many parts through.
constexpr std::uint64_t kMaxPackageBytes = 1024ull * 1024 * 1024;

struct PackagePart {
  std::string name;
  std::string bytes;
};

class Package {
 public:
  /// Fails with a reason a user can act on: not a zip, encrypted, damaged, too large.
  static karvo::Result<Package> read(const std::filesystem::path& file, std::uint64_t max_bytes = kMaxPackageBytes);

  const PackagePart* find(const std::string& name) const;
  /// Replaces the part's bytes, or adds the part at the end.
  void put(const std::string& name, std::string bytes);
  void remove(const std::string& name);
  /// Writes a new zip file at `file`, replacing whatever is there.
  karvo::Result<void> save(const std::filesystem::path& file) const;

  const std::vector<PackagePart>& parts() const { return parts_; }

 private:
  std::vector<PackagePart> parts_;
};

}  // namespace karvo_workbook
