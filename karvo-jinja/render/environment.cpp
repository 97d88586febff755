/*
 * Puts the public environment, template and module calls on top of one shared Core. An Environment
 * fills the Core's maps and turns source into programs, and each Template it hands out shares that
 * Core. Rendering goes through `run`, which copies the context into a scope, evaluates the program
 * and turns a thrown Failure into a Result. Of the Core's maps, just the template cache is locked
 * here, so functions, filters, tests and globals need to be registered before other threads
 * render.
 */
#include "karvo-jinja/environment.h"

#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja {
namespace {

class FunctionObject : public Object {
 public:
  FunctionObject(std::string name, Function function) : name_(std::move(name)), function_(std::move(function)) {}
  std::string type_name() const override { return "function"; }
  bool is_callable() const override { return true; }
  Result<Value> call(const Args& args) const override { return function_(args); }
  Result<std::string> display() const override { return fmt::format("<function {}>", name_); }

 private:
  std::string name_;
  Function function_;
};

}  // namespace

Value make_function(std::string name, Function function) {
  return Value(std::shared_ptr<Object>(std::make_shared<FunctionObject>(std::move(name), std::move(function))));
}

Environment::Environment(Settings settings) : core_(std::make_shared<render::Core>()) {
  // Built-ins go in here, before the host can add anything, so a later `add_filter` or `add_test`
  // with the same name replaces the built-in.
  core_->settings = settings;
  render::register_filters(*core_);
  render::register_tests(*core_);
  render::register_globals(*core_);
}

Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;
Environment::~Environment() = default;

const Settings& Environment::settings() const { return core_->settings; }

void Environment::add_function(std::string name, Function function) {
  Value callable = make_function(name, std::move(function));
  // Functions and plain globals share one map, so the last one added under a name wins.
  core_->globals[std::move(name)] = std::move(callable);
}

void Environment::add_filter(std::string name, Filter filter) { core_->filters[std::move(name)] = std::move(filter); }
void Environment::add_test(std::string name, Test test) { core_->tests[std::move(name)] = std::move(test); }
void Environment::add_global(std::string name, Value value) { core_->globals[std::move(name)] = std::move(value); }
// Templates already cached stay as they are; `Core::load` asks the loader just for names it
// doesn't find in the cache.
void Environment::set_loader(Loader loader) { core_->loader = std::move(loader); }

Result<void> Environment::add_template(std::string name, std::string_view source) {
  auto program = core_->compile(name, source);
  if (!program) return karvo::unexpected(std::move(program.error()));
  std::lock_guard lock(core_->templates_mutex);
  // Assignment replaces a cached program of the same name. Templates handed out earlier keep the
  // old one through their shared pointer.
  core_->templates[std::move(name)] = std::move(*program);
  return {};
}

Result<Template> Environment::compile(std::string name, std::string_view source) const {
  auto program = core_->compile(std::move(name), source);
  if (!program) return karvo::unexpected(std::move(program.error()));
  // The program isn't put in the cache, so other templates can't reach it by this name.
  return Template(core_, std::move(*program));
}

Result<Template> Environment::get_template(std::string_view name) const {
  auto program = core_->load(name);
  if (!program) return karvo::unexpected(std::move(program.error()));
  return Template(core_, std::move(*program));
}

Result<Module> Environment::module(std::string_view name) const {
  auto templ = get_template(name);
  if (!templ) return karvo::unexpected(std::move(templ.error()));
  return templ->module();
}

const std::string& Template::name() const { return program_->name; }

namespace {

Result<render::ScopePtr> run(const std::shared_ptr<const render::Core>& core,
                             const std::shared_ptr<const syntax::Program>& program, const Map& context,
                             const std::shared_ptr<render::Arena>& arena, std::string& out) {
  try {
    // Must stay inside the `try`: the guard's constructor throws a Failure when the limit is
    // passed.
    render::DepthGuard guard(*core);
    auto scope = std::make_shared<render::Scope>();
    for (const auto& [key, value] : context) {
      // Context entries whose key isn't a string are skipped, since a template couldn't name them.
      if (auto* name = key.as_string()) scope->set(*name, value);
    }
    return render::Evaluator(core, program, arena).run_module(scope, out);
  } catch (render::Failure& failure) {
    Error error = std::move(failure.error);
    // An error that passed through `Evaluator::raise` already has its place and keeps it; others
    // get just the template's name.
    if (!error.has_position()) error.name = program->name;
    return karvo::unexpected(std::move(error));
  }
}

}  // namespace

Result<std::string> Template::render(const Map& context) const {
  std::string out;
  // Declared before `scope`, so it is destroyed after it and then empties the scopes that macros
  // still hold in cycles.
  auto arena = std::make_shared<render::Arena>();
  auto scope = run(core_, program_, context, arena, out);
  if (!scope) return karvo::unexpected(std::move(scope.error()));
  return out;
}

Result<Module> Template::module(const Map& context) const {
  std::string out;
  auto arena = std::make_shared<render::Arena>();
  auto scope = run(core_, program_, context, arena, out);
  if (!scope) return karvo::unexpected(std::move(scope.error()));
  auto object = std::make_shared<render::ModuleObject>(std::move(*scope), std::move(out));
  // The arena moves into the Module because macros hold it weakly and its destructor empties their
  // scopes; dropping it here would leave the exports empty.
  return Module(Value(std::shared_ptr<Object>(std::move(object))), std::move(arena));
}

std::vector<std::string> Module::names() const {
  std::vector<std::string> out;
  auto* module = static_cast<const render::ModuleObject*>(value_.as_object());
  // Names come in the order of first definition, because `Scope::set` overwrites an existing entry
  // in place.
  for (const auto& entry : module->exports()->vars) out.push_back(entry.first);
  return out;
}

Value Module::get(std::string_view name) const { return value_.as_object()->attribute(name); }

Result<Value> Module::call_macro(std::string_view name, const Args& args) const {
  Value macro = get(name);
  if (macro.is_undefined()) {
    return fail(ErrorKind::UnknownFunction, fmt::format("the module doesn't define `{}`", name));
  }
  return render::call_value(macro, args);
}

}  // namespace karvo_jinja
