/*
 * Builds the plugin table by discovering the installed packages, starting their programs one after
 * another and asking each for its version and protocol. Rows are collected first and printed only
 * when all are known, since the column widths depend on every row. A program that doesn't start
 * still gets a row, with the error in place of the protocol.
 */
#include "karvo-cli/plugin_list/plugin_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/semver/version.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo {
namespace {

namespace fs = std::filesystem;
namespace core = karvo_core;
namespace host = karvo_protocol::host;

std::vector<std::string> row_of(const core::plugins::InstalledPackage& package, const host::LogCallback& discard,
                                const host::LaunchSettings& launch) {
  // Stays empty for a package that provides nothing; otherwise the first provided id stands for
  // the whole package.
  std::optional<karvo_protocol::PluginId> asked;
  if (!package.provides.empty()) asked = package.provides.front();
  std::vector<std::string> row{package.name, karvo_protocol::ids_text(package.provides), "", "",
                               package.executable.string()};
  auto started = host::PluginProcess::start_for(package.executable, asked, discard, std::nullopt, launch);
  if (!started) {
    // Without a running program the version falls back to the one discovery found, or "?" when
    // there was none.
    row[2] = package.version ? core::semver::to_string(*package.version) : "?";
    row[3] = fmt::format("error: {}", host::text(started.error()));
    return row;
  }
  row[2] = started->info().version;
  row[3] = fmt::format("v{}", started->info().protocol_version);
  // The process is moved away here, so its info has to be read before this call.
  host::PluginProcess::close(std::move(*started));
  return row;
}

}  // namespace

// Two passes: the first finds the widest cell of each column, the second pads to it. Rows {"a",
// "bb"} and {"ccc"} give widths 3 and 2, hence "a    bb" and "ccc".
std::vector<std::string> format_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths only grow, so a short row never drops a column.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      line.append(widths[i] - row[i].size(), ' ');
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void plugin_list(const fs::path& folder, const core::plugins::Environment& environment,
                 core::plugins::ProbeCache& cache, const WriteLine& write_line) {
  std::error_code error;
  // The error_code overload doesn't throw; a missing or unreadable file counts as no project.
  const bool in_project = fs::is_regular_file(folder / "karvo_project.yml", error);
  const fs::path dir =
      core::plugins::plugins_dir(in_project ? std::optional<fs::path>(folder) : std::nullopt, environment);
  const auto packages = core::plugins::discover(dir, cache);
  if (packages.empty()) {
    write_line(fmt::format("No plugin packages installed in {}", dir.string()));
    return;
  }
  const host::LogCallback discard = [](std::string_view, std::string_view) {};
  std::vector<std::vector<std::string>> rows{{"PACKAGE", "PROVIDES", "VERSION", "PROTOCOL", "PATH"}};
  for (const auto& package : packages) rows.push_back(row_of(package, discard, environment.launch));
  for (const std::string& line : format_table(rows)) write_line(line);
}

}  // namespace karvo
