// The template environment every rendered text goes through: the engine set
// up strictly (undefined values fail, the final newline stays) with the
// system's functions and globals, and the project's and packages' macros
// imported into every template. It does not run SQL or open connections
// itself: those arrive as the optional `runner` and `connections` seams.
// Every failure is a RenderError pointing at the file and line to fix,
// inside a macro file when the mistake is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/environment/variables.h"
#include "karvo-core/lookups/lookups.h"
#include "karvo-core/project/records/records.h"
#include "karvo-core/render/connections.h"
#include "karvo-core/render/query_runner.h"
#include "karvo-jinja/error.h"

namespace karvo_core::project {
struct Project;
}

namespace karvo_jinja {
class Environment;
}

namespace karvo_core::render {

/// Reads one environment variable; nothing when it isn't set.
using EnvLookup = environment::Reader;

struct RenderSettings {
  RunContext run;
  /// The Binding's merged variables (an object), read by `var()` after `cli_vars`.
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  /// `--var` values; always text.
  std::map<std::string, std::string> cli_vars;
  std::filesystem::path root;
  /// The project's macro files, relative to `root`, in the order to combine them.
  std::vector<std::string> macros;
  std::vector<project::Package> packages;
  /// The project's name: the default macro namespace of `dispatch()`.
  std::string project;
  /// Macro namespace -> search order.
  std::map<std::string, std::vector<std::string>> dispatch;
  /// Query name -> path of its `.sql` file relative to `root`.
  std::map<std::string, std::string> queries;
  std::map<std::string, lookups::Lookup> lookups;
  std::uint64_t run_query_max_rows = 10000;
  std::uint64_t lookup_inline_max_rows = 200;
  /// Absent when no source connection is available.
  std::shared_ptr<QueryRunner> runner;
  /// Absent when connection profiles can't be used; `target` and `profile()` don't exist then.
  std::shared_ptr<Connections> connections;
  /// Where `env_var()` reads: the variables the entry point read.
  EnvLookup environment = environment::no_variables();
};

/// Fills what every Renderer of one project takes alike: root, macros,
/// packages, name, dispatch, queries, lookups and the two row limits.
void use_project(RenderSettings& settings, const project::Project& project);

struct RenderError {
  std::filesystem::path file;
  /// 1-based.
  std::optional<std::uint32_t> line;
  std::string message;

  /// "file:line: message", or "file: message" without a line.
  std::string text() const;
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

/// Where one macro file sits inside a combined macro template.
struct MacroSegment {
  std::string file;
  /// 1-based line of the combined template holding the file's first line.
  std::uint32_t start = 1;
  std::uint32_t count = 0;

  friend bool operator==(const MacroSegment&, const MacroSegment&) = default;
};

struct MacroFile {
  std::filesystem::path read_path;
  std::string shown_path;
};

struct Combined {
  std::string text;
  /// Every macro name found, in file order (a name defined twice is listed twice).
  std::vector<std::string> names;
  std::vector<MacroSegment> segments;
};

/// Joins macro files into one template text, each starting on a fresh line.
karvo::Result<Combined, RenderError> combine(const std::vector<MacroFile>& files);

struct RendererState;

class Renderer {
 public:
  static karvo::Result<Renderer, RenderError> create(RenderSettings settings);

  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  /// Renders one template text with no variables; `name` is the path errors name.
  karvo::Result<std::string, RenderError> render(const std::filesystem::path& name,
                                                 std::string_view source);
  /// The warnings collected since the last call, oldest first.
  std::vector<std::string> take_warnings();
  /// Maps an engine error to the file and line the user must fix.
  RenderError error(const std::filesystem::path& name, const karvo_jinja::Error& err) const;

 private:
  explicit Renderer(std::unique_ptr<RendererState> state);
  std::unique_ptr<RendererState> state_;
};

}  // namespace karvo_core::render
