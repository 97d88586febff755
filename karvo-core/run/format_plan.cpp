/*
 * Plans which output files get written and which result sets go in each, finds a template on disk
 * and puts a byte count into words. plan_output_files asks the format's description whether it
 * splits, and for a split builds each name around the two halves that split_ext returns. The plan
 * holds pointers into the caller's vector, so that vector must stay alive and unchanged while the
 * plan is in use.
 */
#include "karvo-core/run/format_plan.h"

#include <fmt/format.h>

#include "karvo-core/formats/formats.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kKiB = 1024;
constexpr std::uintmax_t kMiB = 1024 * 1024;

bool splits_per_result_set(const project::Output& output, std::size_t count) {
  const bool split = formats::describe(output.format).files == formats::Files::OnePerResultSet;
  // Zero result sets also take the split path, which then plans no file at all; a lone set keeps
  // the plain file name.
  return split && !output.template_ && count != 1;
}

bool is_file(const fs::path& path) {
  // With an error_code a missing or unreachable path answers false instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

karvo::Result<std::vector<PlannedFile>> plan_output_files(const project::Output& output,
                                                          const std::vector<Produced>& result_sets,
                                                          const std::string& file_name) {
  std::vector<PlannedFile> files;
  if (!splits_per_result_set(output, result_sets.size())) {
    PlannedFile file{file_name, {}};
    for (const Produced& set : result_sets) file.sets.push_back(&set);
    files.push_back(std::move(file));
    return files;
  }
  const auto [stem, extension] = split_ext(file_name);
  for (const Produced& set : result_sets) {
    // A separator in the name would put the file in another folder, so the whole plan fails.
    if (set.name.find_first_of("/\\") != std::string::npos) {
      return karvo::fail(fmt::format("`{}` can't be used in a file name", set.name));
    }
    files.push_back({fmt::format("{}_{}{}", stem, set.name, extension), {&set}});
  }
  return files;
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

karvo::Result<fs::path> resolve_template_file(const fs::path& root, const std::string& file) {
  if (is_file(root / file)) return root / file;
  if (is_file(root / "templates" / file)) return root / "templates" / file;
  return karvo::fail(fmt::format("template file `{}` doesn't exist", file));
}

std::string size_text(std::uintmax_t bytes) {
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  // 1536 bytes give `1.5 KB`; 1048575, one short of the next unit, rounds to `1024.0 KB`.
  if (bytes < kMiB) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kKiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMiB);
}

}  // namespace karvo_core::run
