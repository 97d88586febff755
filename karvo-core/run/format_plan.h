// The pure parts of formatting: which output files a Binding writes and which
// result sets go into each (and how a file name splits at its extension),
// where a template workbook is found, and how a file size is shown. No
// plugin is started and nothing is written here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/project/records/records.h"
#include "karvo-core/run/binding_run.h"

namespace karvo_core::run {

/// One output file and the result sets it holds, in order.
struct PlannedFile {
  std::string name;
  std::vector<const Produced*> sets;
};

/// One file per result set ("{stem}_{set}{ext}") for a format that writes
/// one per result set, without a template and with other than one result
/// set; otherwise one file named `file_name` holding them all. The pointers
/// refer into `result_sets`.
karvo::Result<std::vector<PlannedFile>> plan_output_files(const project::Output& output,
                                                          const std::vector<Produced>& result_sets,
                                                          const std::string& file_name);

/// ("sales", ".csv"); no dot, or only a leading one, gives an empty extension.
std::pair<std::string, std::string> split_ext(const std::string& name);

/// The template workbook under the project root, else under `templates/`.
karvo::Result<std::filesystem::path> resolve_template_file(const std::filesystem::path& root,
                                                           const std::string& file);

/// "1023 B", "1.5 KB", "1.0 MB".
std::string size_text(std::uintmax_t bytes);

}  // namespace karvo_core::run
