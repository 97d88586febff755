// Macros, imports and includes.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {

// The node types are this file's vocabulary.
using syntax::Expr;
using syntax::FromImport;
using syntax::Import;
using syntax::Include;
using syntax::Stmt;

// Runs the body in a new scope whose parent is `closure_`, so the caller's own variables aren't
// passed in. The text the body writes is the macro's return value. Evaluation reports errors by
// throwing Failure, and this is where they turn into a Result; other exceptions pass through.
Result<Value> MacroObject::call(const Args& args) const {
  try {
    DepthGuard guard(*core_);
    Evaluator evaluator(core_, program_, arena_.lock());
    auto scope = std::make_shared<Scope>();
    scope->parent = closure_;
    bind(args, scope, evaluator);
    // Local to the call, so text written before a failure is dropped with it.
    std::string out;
    evaluator.exec(*body_, scope, out);
    return Value(std::move(out));
  } catch (Failure& failure) {
    return karvo::unexpected(std::move(failure.error));
  }
}

// Fills parameters from positional arguments first, then keywords, then defaults. For a macro
// `m(a, b=2, c=3)` called as `m(1, c=5)`, `given` becomes [1, null, 5] and only b's default is
// evaluated. Errors are thrown as Failure, so it must be called inside a try such as the one in
// call().
void MacroObject::bind(const Args& args, const ScopePtr& scope, const Evaluator& evaluator) const {
  const auto& params = signature_->params;
  auto error = [&](ErrorKind kind, std::string detail) { throw Failure{Error::make(kind, std::move(detail))}; };
  if (args.positional.size() > params.size() && !signature_->uses_varargs) {
    error(ErrorKind::TooManyArguments,
          fmt::format("macro `{}` takes not more than {} argument(s)", name_, params.size()));
  }
  // One slot per parameter, null while unfilled. The pointers refer into `args`, so nothing may
  // change it before the values are stored in the scope.
  std::vector<const Value*> given(params.size(), nullptr);
  for (size_t i = 0; i < params.size() && i < args.positional.size(); ++i) given[i] = &args.positional[i];
  Map kwargs;
  Value caller;
  bool has_caller = false;
  for (const auto& [key, value] : args.keyword) {
    // Handled ahead of the other keywords, so it never ends up in `kwargs`.
    if (key == "caller") {
      if (!signature_->uses_caller) error(ErrorKind::InvalidOperation, fmt::format("macro `{}` takes no `caller`", name_));
      caller = value;
      has_caller = true;
      continue;
    }
    size_t slot = 0;
    while (slot < params.size() && params[slot].name != key) ++slot;
    if (slot < params.size()) {
      // The slot is already taken when a positional argument reached it, as in `m(1, a=2)`.
      if (given[slot]) {
        error(ErrorKind::InvalidOperation, fmt::format("macro `{}` got multiple values for `{}`", name_, key));
      }
      given[slot] = &value;
    } else if (signature_->uses_kwargs) {
      kwargs.set(Value(key), value);
    } else {
      error(ErrorKind::InvalidOperation, fmt::format("macro `{}` takes no keyword argument `{}`", name_, key));
    }
  }
  // Parameters are set from left to right and defaults are evaluated in the same scope, on each
  // call, so a default can use an earlier parameter, as in `m(a, b=a)`.
  for (size_t i = 0; i < params.size(); ++i) {
    if (given[i]) {
      scope->set(params[i].name, *given[i]);
    } else if (params[i].default_value) {
      scope->set(params[i].name, evaluator.eval(*params[i].default_value, scope));
    } else {
      // A missing argument without a default is no error here; the name is bound to an Undefined
      // that carries it.
      scope->set(params[i].name, Value(Undefined{params[i].name}));
    }
  }
  if (signature_->uses_varargs) {
    List rest;
    // Starts after the last named parameter, so `varargs` is an empty list when there are no
    // extras.
    for (size_t i = params.size(); i < args.positional.size(); ++i) rest.push_back(args.positional[i]);
    scope->set("varargs", Value(std::move(rest)));
  }
  if (signature_->uses_kwargs) scope->set("kwargs", Value(std::move(kwargs)));
  if (signature_->uses_caller) scope->set("caller", has_caller ? caller : Value(Undefined{"caller"}));
}

Value ModuleObject::attribute(std::string_view name) const {
  // Looks only at names the module's own scope holds, not at those of a parent scope.
  if (const Value* found = exports_->find_local(name)) return *found;
  return Undefined{std::string(name)};
}

// Evaluates the template name, loads that template and runs it with its output captured, then
// wraps its scope and text in a ModuleObject. Without context the run gets a null scope, so it
// can't see the importer's variables.
Value Evaluator::module_of(const Expr& templ, bool with_context, const ScopePtr& scope, uint32_t line) const {
  Value name = eval(templ, scope);
  unwrap(check_usable(name), line);
  if (!name.is_string()) raise(ErrorKind::InvalidOperation, "a template name must be a string", line);
  auto program = unwrap(core_->load(*name.as_string()), line);
  DepthGuard guard(*core_);
  Evaluator evaluator(core_, program, arena_);
  std::string out;
  ScopePtr exports = evaluator.run_module(with_context ? scope : nullptr, out);
  // A module imported with context points back at the importing scope.
  if (with_context && arena_) arena_->add(scope);
  return Value(std::shared_ptr<Object>(std::make_shared<ModuleObject>(std::move(exports), std::move(out))));
}

void Evaluator::exec_import(const Stmt& stmt, const ScopePtr& scope) const {
  if (auto* node = std::get_if<Import>(&stmt.node)) {
    scope->set(node->alias, module_of(*node->templ, node->with_context, scope, stmt.line));
    return;
  }
  const auto& node = std::get<FromImport>(stmt.node);
  Value module = module_of(*node.templ, node.with_context, scope, stmt.line);
  // The unchecked cast relies on module_of returning nothing but a ModuleObject. `module` has to
  // stay alive while `exports` is in use.
  const auto& exports = static_cast<const ModuleObject*>(module.as_object())->exports();
  for (const auto& [name, alias] : node.names) {
    const Value* found = exports->find_local(name);
    // A name the module lacks is bound to Undefined instead of failing the import.
    scope->set(alias, found ? *found : Value(Undefined{name}));
  }
}

// Accepts one name or a list of them and renders the first template that can be loaded straight
// into `out`. With ["a", "b"] and no template "a", it renders "b" and stops.
void Evaluator::exec_include(const Include& node, uint32_t line, const ScopePtr& scope, std::string& out) const {
  Value names = eval(*node.templ, scope);
  unwrap(check_usable(names), line);
  List candidates = names.is_list() ? *names.as_list() : List{names};
  for (const auto& candidate : candidates) {
    if (!candidate.is_string()) raise(ErrorKind::InvalidOperation, "a template name must be a string", line);
    auto program = core_->load(*candidate.as_string());
    if (!program) {
      // Only a template that isn't found lets the search go on. Any other load error is raised,
      // even with `ignore_missing` set.
      if (program.error().kind == ErrorKind::TemplateNotFound) continue;
      raise(std::move(program.error()), line);
    }
    DepthGuard guard(*core_);
    Evaluator evaluator(core_, *program, arena_);
    evaluator.run_module(node.with_context ? scope : nullptr, out);
    return;
  }
  // Reached when no candidate was found, which includes an empty list.
  if (node.ignore_missing) return;
  raise(ErrorKind::TemplateNotFound, fmt::format("no template named `{}`", to_text(names).value_or("?")), line);
}

}  // namespace karvo_jinja::render
