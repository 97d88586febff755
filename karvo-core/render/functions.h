// What the Renderer registers in its engine environment, one function per
// group, and the shared state those functions keep. Private to render: other
// modules go through renderer.h. Functions that render or load templates hold
// a plain pointer to the environment that owns them, which outlives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "karvo-core/dates/date.h"
#include "karvo-core/dates/date_time.h"
#include "karvo-core/render/lookup_state.h"
#include "karvo-core/render/renderer.h"
#include "karvo-jinja/environment.h"

namespace karvo_core::render::detail {

/// `columns()` results of the template being rendered.
struct ColumnsCache {
  std::mutex mutex;
  std::map<std::string, karvo_jinja::Value> entries;
};

/// Query names whose `ref()` rendering is under way, innermost last.
struct CycleStack {
  std::mutex mutex;
  std::vector<std::string> names;
};

/// `var`, `env_var` and `raise_error`.
void register_variables(karvo_jinja::Environment& env, const RenderSettings& settings);
/// The date functions and everything else registered by the date and lookup
/// modules, configured with the run's calendar and date.
void register_extensions(karvo_jinja::Environment& env, const RenderSettings& settings,
                         const std::shared_ptr<Lookups>& lookups);
/// The template values of dates and date-times.
karvo_jinja::Value date_value(const dates::Date& date);
karvo_jinja::Value datetime_value(const dates::DateTime& date_time);

/// The `run` global.
void register_run(karvo_jinja::Environment& env, const RunContext& run);
/// `target` and `profile()`.
void register_connections(karvo_jinja::Environment& env, std::shared_ptr<Connections> connections);
/// `lookup`, `run_query` and `columns`.
void register_queries(karvo_jinja::Environment& env, const RenderSettings& settings,
                      std::shared_ptr<ColumnsCache> cache, std::shared_ptr<Lookups> lookups);

struct RefContext {
  std::filesystem::path root;
  std::string prefix;
  std::map<std::string, std::string> queries;
  std::shared_ptr<Lookups> lookups;
  std::shared_ptr<CycleStack> stack;
  const karvo_jinja::Environment* env = nullptr;
};
void register_ref(karvo_jinja::Environment& env, RefContext context);

struct DispatchContext {
  std::string project;
  std::string source_type;
  std::map<std::string, std::vector<std::string>> search_orders;
  /// Package name -> the name of its macro template.
  std::map<std::string, std::string> package_templates;
  /// Whether the project's macro template exists.
  bool project_macros = false;
  const karvo_jinja::Environment* env = nullptr;
};
void register_dispatch(karvo_jinja::Environment& env, DispatchContext context);

/// A whole file as text, or the operating system's error text.
karvo::Result<std::string> read_text(const std::filesystem::path& path);

inline constexpr const char* kProjectMacros = "__karvo_macros__";
std::string package_template_name(const std::string& package);

}  // namespace karvo_core::render::detail
