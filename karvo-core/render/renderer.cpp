// Building the template environment, rendering with it, and mapping engine
// errors back to the file and line the user wrote.
#include "karvo-core/render/renderer.h"

#include <fmt/format.h>

#include "karvo-core/render/functions.h"
#include "karvo-core/slash.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::render {

namespace jinja = karvo_jinja;

// What one Renderer keeps between renders. The functions registered in `env` share the cache,
// warnings and lookups through these pointers, so changes on either side are seen by the other.
struct RendererState {
  // Held by pointer so that its address stays the same when the Renderer is moved: the contexts of
  // `ref()` and `dispatch()` keep a raw pointer to it.
  std::unique_ptr<jinja::Environment> env;
  /// Put in front of every template; it holds no newline, so line numbers stay.
  std::string prefix;
  /// Macro template name -> where each of its files sits.
  std::map<std::string, std::vector<MacroSegment>> macro_lines;
  // Shared with `columns()`, so that `render` can empty what that function has filled.
  std::shared_ptr<detail::ColumnsCache> columns;
  std::shared_ptr<Warnings> warnings;
  std::shared_ptr<Lookups> lookups;
};

namespace {

struct MacroTemplate {
  std::string name;
  Combined combined;
  /// The project's template is left out of the environment when it defines no macro.
  bool added = true;
};

// Works on the path text alone, without touching the disk. With root `/p`, `/p/lib/m.sql` is shown
// as `lib/m.sql`, while `/q/m.sql` would start with `..` and is shown in full.
std::string shown_relative(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return slash(path);
  return slash(relative);
}

// Follows the chain of causes to the innermost error, which has the message and usually the line
// worth showing. If its template name belongs to a combined macro template, the line is translated
// to the macro file; otherwise it is paired with the caller's `name`.
RenderError map_error(const std::map<std::string, std::vector<MacroSegment>>& macro_lines,
                      const std::filesystem::path& name, const jinja::Error& err) {
  const jinja::Error* inner = &err;
  while (inner->source) inner = inner->source.get();
  // An inner error without a template name has no usable place, so the outermost error supplies
  // the location while the message stays the inner one.
  const jinja::Error* located = inner->name.empty() ? &err : inner;
  std::optional<std::uint32_t> line;
  if (located->line != 0) line = located->line;
  std::string message = inner->message();
  auto segments = macro_lines.find(located->name);
  if (segments != macro_lines.end() && line) {
    for (const auto& segment : segments->second) {
      if (segment.start <= *line && *line < segment.start + segment.count) {
        return RenderError{segment.file, *line - segment.start + 1, std::move(message)};
      }
    }
  }
  return RenderError{name, line, std::move(message)};
}

/// The project's macro template and one per package, in that order, with the import prefix.
karvo::Result<std::vector<MacroTemplate>, RenderError> macro_templates(
    const RenderSettings& settings, std::string& prefix) {
  std::vector<MacroTemplate> templates;
  std::vector<MacroFile> files;
  for (const auto& macro : settings.macros)
    files.push_back(MacroFile{settings.root / macro, macro});
  auto project = combine(files);
  if (!project) return karvo::unexpected(project.error());
  // An import list without names wouldn't parse, so a project without macros adds nothing to the
  // prefix.
  if (!project->names.empty()) {
    prefix += fmt::format("{{% from \"{}\" import {} %}}", detail::kProjectMacros,
                          fmt::join(project->names, ", "));
  }
  // Has to be read before the next line moves `names` away with the rest of the combined text.
  bool has_macros = !project->names.empty();
  templates.push_back(MacroTemplate{detail::kProjectMacros, std::move(*project), has_macros});
  for (const auto& package : settings.packages) {
    files.clear();
    for (const auto& path : package.macro_files)
      files.push_back(MacroFile{path, shown_relative(path, settings.root)});
    auto combined = combine(files);
    if (!combined) return karvo::unexpected(combined.error());
    std::string name = detail::package_template_name(package.name);
    // A package is imported as a namespace under its own name, unlike the project's macros, which
    // are called directly. This keeps equal macro names in different packages apart.
    prefix += fmt::format("{{% import \"{}\" as {} %}}", name, package.name);
    templates.push_back(MacroTemplate{std::move(name), std::move(*combined), true});
  }
  return templates;
}

}  // namespace

std::string RenderError::text() const {
  if (line) return fmt::format("{}:{}: {}", file.string(), *line, message);
  return fmt::format("{}: {}", file.string(), message);
}

Renderer::Renderer(std::unique_ptr<RendererState> state) : state_(std::move(state)) {}
// The move operations and destructor are defined here because the header only declares
// RendererState, and destroying the pointer needs the complete type.
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

karvo::Result<Renderer, RenderError> Renderer::create(RenderSettings settings) {
  auto state = std::make_unique<RendererState>();
  jinja::Settings engine;
  engine.strict_undefined = true;
  engine.keep_trailing_newline = true;
  state->env = std::make_unique<jinja::Environment>(engine);
  jinja::Environment& env = *state->env;
  state->warnings = std::make_shared<Warnings>();
  state->columns = std::make_shared<detail::ColumnsCache>();
  state->lookups =
      std::make_shared<Lookups>(settings.root, settings.lookups, settings.lookup_inline_max_rows,
                                settings.runner, state->warnings);

  detail::register_variables(env, settings);
  detail::register_extensions(env, settings, state->lookups);
  detail::register_run(env, settings.run);
  if (settings.connections) detail::register_connections(env, settings.connections);
  detail::register_queries(env, settings, state->columns, state->lookups);

  // Fills the prefix, so it has to come before `register_ref`, which takes a copy for the queries
  // it renders.
  auto templates = macro_templates(settings, state->prefix);
  if (!templates) return karvo::unexpected(templates.error());

  detail::DispatchContext dispatch{
      settings.project, settings.run.source_type, settings.dispatch, {}, false, &env};
  // The project's template is at the front even when it defines no macros; `added` then tells
  // dispatch that it isn't in the environment.
  dispatch.project_macros = templates->front().added;
  for (const auto& package : settings.packages) {
    dispatch.package_templates[package.name] = detail::package_template_name(package.name);
  }
  detail::register_ref(
      env, detail::RefContext{settings.root, state->prefix, settings.queries, state->lookups,
                              std::make_shared<detail::CycleStack>(), &env});
  detail::register_dispatch(env, std::move(dispatch));

  for (auto& templ : *templates) {
    // Segments are stored before the template is compiled, so that a syntax error in a macro file
    // can already be traced to that file and line.
    state->macro_lines[templ.name] = templ.combined.segments;
    if (!templ.added) continue;
    auto added = env.add_template(templ.name, templ.combined.text);
    if (!added) return karvo::unexpected(map_error(state->macro_lines, templ.name, added.error()));
  }
  return Renderer(std::move(state));
}

karvo::Result<std::string, RenderError> Renderer::render(const std::filesystem::path& name,
                                                         std::string_view source) {
  {
    // Column lists last for one render only, so a relation changed in between is probed again. The
    // SQL cached for lookups isn't cleared here and carries over to later renders.
    std::lock_guard lock(state_->columns->mutex);
    state_->columns->entries.clear();
  }
  std::string text = state_->prefix;
  text += source;
  auto templ = state_->env->compile(karvo_text::lossy_utf8(name.string()), text);
  if (!templ) return karvo::unexpected(error(name, templ.error()));
  auto out = templ->render();
  if (!out) return karvo::unexpected(error(name, out.error()));
  return std::move(*out);
}

std::vector<std::string> Renderer::take_warnings() { return state_->warnings->take(); }

RenderError Renderer::error(const std::filesystem::path& name, const jinja::Error& err) const {
  return map_error(state_->macro_lines, name, err);
}

}  // namespace karvo_core::render
