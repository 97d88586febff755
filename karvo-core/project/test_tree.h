// Test helper: a throw-away project folder written from (path, text) pairs.
// Only the project module's tests include it.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/project/load.h"

namespace karvo_core::project::testing {

class TestTree {
 public:
  static std::optional<TestTree> create() {
    auto dir = karvo::TempDir::create();
    if (!dir) return std::nullopt;
    return TestTree(std::move(*dir));
  }

  const std::filesystem::path& root() const { return root_; }

  void write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  void write_all(const std::vector<std::pair<std::string, std::string>>& files) const {
    for (const auto& [rel, text] : files) write(rel, text);
  }

 private:
  explicit TestTree(karvo::TempDir dir)
      : dir_(std::move(dir)), root_(std::filesystem::canonical(dir_.path()) / "proj") {
    std::filesystem::create_directories(root_);
  }

  karvo::TempDir dir_;
  std::filesystem::path root_;
};

/// Every diagnostic in display order, as its text form.
inline std::vector<std::string> texts(const diag::Diagnostics& list) {
  std::vector<std::string> out;
  for (const diag::Diagnostic* item : list.sorted()) out.push_back(diag::to_text(*item));
  return out;
}

/// The texts of `list` in display order, leaving out the codes in `ignored`.
inline std::vector<std::string> texts_except(const diag::Diagnostics& list, const std::vector<std::string_view>& ignored) {
  std::vector<std::string> out;
  for (const diag::Diagnostic* item : list.sorted()) {
    bool skip = false;
    for (std::string_view code : ignored) skip = skip || item->code == code;
    if (!skip) out.push_back(diag::to_text(*item));
  }
  return out;
}

/// A project with a default source profile `wh` that profiles.yml defines,
/// so that only the files a test adds give findings.
inline std::vector<std::pair<std::string, std::string>> base_project() {
  return {{"karvo_project.yml", "name: p\ndefault_profile: wh\n"},
          {"profiles.yml", "sources:\n  wh: {target: d, targets: {d: {type: postgres}}}\n"}};
}

/// Writes the base project plus `files` (which may replace base files) into a
/// fresh tree and loads it with no outside environment.
inline LoadResult load_files(const std::vector<std::pair<std::string, std::string>>& files) {
  auto tree = TestTree::create();
  if (!tree) return LoadResult{};
  tree->write_all(base_project());
  tree->write_all(files);
  LoadOptions options;
  options.environment.home = tree->root() / "no-home";
  return load(tree->root(), options);
}

}  // namespace karvo_core::project::testing
