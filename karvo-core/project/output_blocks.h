// Output blocks: the built-in block, the project's `default_output`, and the
// merge that lays one block over another (a change of format drops the old
// format's options; a `destination` map is merged key by key when it names
// the same profile). Also the sheet list of a template workbook. The typing
// of a merged block into an Output is the loader's (typed_output.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::project {

/// Exactly `format: csv`.
yaml::Mapping builtin_output();

/// `default_output` of `<root>/karvo_project.yml` when it is a map; nothing,
/// and nothing reported, when the file can't be read or has no such map.
std::optional<yaml::Mapping> project_default_output(const std::filesystem::path& root);

/// `default_output` of an already parsed project file's top level.
std::optional<yaml::Mapping> default_output_of(const yaml::Value& project_file);

/// Lays `overlay` over `base` in place; the last error met, if any. An error
/// leaves the conflicting `destination` as inherited and merges the rest.
std::optional<std::string> merge_output(yaml::Mapping& base, const yaml::Mapping& overlay);

/// The worksheet names of a workbook in workbook order, or the reader's error.
karvo::Result<std::vector<std::string>> template_sheets(const std::filesystem::path& path);

}  // namespace karvo_core::project
