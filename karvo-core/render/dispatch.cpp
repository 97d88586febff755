// dispatch(): the macro written for this source type, or the generic one,
// looked up namespace by namespace in the configured search order.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/render/functions.h"

namespace karvo_core::render::detail {

namespace jinja = karvo_jinja;
using jinja::Value;

namespace {

// The callable value that `dispatch()` hands to the template. It stores the names of the template
// and macro and fetches the module again when called; the environment pointer isn't owned and must
// stay valid until then.
class Dispatched : public jinja::Object {
 public:
  Dispatched(const jinja::Environment* env, std::string templ, std::string name)
      : env_(env), template_(std::move(templ)), name_(std::move(name)) {}

  std::string type_name() const override { return "Dispatched"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Map; }
  // Any attribute reads as undefined and carries the requested name.
  Value attribute(std::string_view name) const override {
    return jinja::Undefined{std::string(name)};
  }
  bool is_callable() const override { return true; }
  // A successful call gives a string: a string result is passed on unchanged, anything else is
  // turned into its display text. Errors from the macro are forwarded as they are, which keeps
  // their own location.
  jinja::Result<Value> call(const jinja::Args& args) const override {
    auto module = env_->module(template_);
    if (!module) return karvo::unexpected(module.error());
    auto out = module->call_macro(name_, args);
    if (!out) return karvo::unexpected(out.error());
    if (out->is_string()) return *out;
    auto text = jinja::to_display(*out);
    if (!text) return karvo::unexpected(text.error());
    return Value(std::move(*text));
  }
  jinja::Result<std::string> display() const override {
    // Doubled braces are how fmt prints a single literal brace.
    return fmt::format("Dispatched {{ template: {}, name: {} }}", template_, name_);
  }

 private:
  const jinja::Environment* env_;
  std::string template_;
  std::string name_;
};

// A configured order replaces the default entirely, so it may leave the project out. Without one,
// `pkg` in project `shop` gives `shop, pkg`, and `shop` itself is listed just once.
std::vector<std::string> search_order(const DispatchContext& context, const std::string& ns) {
  auto configured = context.search_orders.find(ns);
  if (configured != context.search_orders.end()) return configured->second;
  if (ns != context.project) return {context.project, ns};
  return {context.project};
}

/// The macro template standing for a namespace, or nothing when it has none.
std::optional<std::string> template_of(const DispatchContext& context, const std::string& entry) {
  // A project without macros falls through to the package map instead of ending the lookup.
  if (entry == context.project && context.project_macros) return std::string(kProjectMacros);
  auto package = context.package_templates.find(entry);
  if (package != context.package_templates.end()) return package->second;
  return std::nullopt;
}

// Namespaces form the outer loop and the two names the inner one. For source type `postgres` and
// macro `x`, each namespace is tried for `postgres__x`, then `default__x`, before the next, so an
// earlier generic macro beats a later specific one.
jinja::Result<Value> dispatch(const DispatchContext& context, const std::string& macro,
                              const std::string& ns) {
  const std::vector<std::string> order = search_order(context, ns);
  const std::string specific = fmt::format("{}__{}", context.source_type, macro);
  const std::string generic = fmt::format("default__{}", macro);
  for (const auto& entry : order) {
    auto templ = template_of(context, entry);
    // A namespace without a template is passed over silently, but still appears in the final
    // message.
    if (!templ) continue;
    auto module = context.env->module(*templ);
    // A module that fails to load ends the search with its own error; later namespaces aren't
    // tried.
    if (!module) return karvo::unexpected(module.error());
    const std::vector<std::string> names = module->names();
    for (const std::string* candidate : {&specific, &generic}) {
      if (std::find(names.begin(), names.end(), *candidate) != names.end()) {
        return Value(std::shared_ptr<jinja::Object>(
            std::make_shared<Dispatched>(context.env, *templ, *candidate)));
      }
    }
  }
  return jinja::fail(jinja::ErrorKind::InvalidOperation,
                     fmt::format("`dispatch('{}', '{}')`: no `{}` or `{}` in {}", macro, ns,
                                 specific, generic, fmt::join(order, ", ")));
}

}  // namespace

std::string package_template_name(const std::string& package) {
  return fmt::format("__karvo_package_{}__", package);
}

// The lambda owns the context, so later changes to the caller's settings have no effect.
// `context.env` must be set before registering, since the lookup dereferences it unchecked.
void register_dispatch(jinja::Environment& env, DispatchContext context) {
  env.add_function(
      "dispatch", [context = std::move(context)](const jinja::Args& args) -> jinja::Result<Value> {
        // Keyword arguments are refused outright. The error kind depends on the positional ones
        // alone: `dispatch(macro='x')` counts as a missing argument, `dispatch('x', ns='y')` as
        // too many.
        if (args.positional.empty() || args.positional.size() > 2 || !args.keyword.empty()) {
          return jinja::fail(args.positional.empty() ? jinja::ErrorKind::MissingArgument
                                                     : jinja::ErrorKind::TooManyArguments,
                             "`dispatch` takes a macro name and an optional namespace");
        }
        auto macro = jinja::to_display(args.positional[0]);
        if (!macro) return karvo::unexpected(macro.error());
        // Without a second argument the search is for the project's own namespace.
        std::string ns = context.project;
        if (args.positional.size() == 2) {
          auto given = jinja::to_display(args.positional[1]);
          if (!given) return karvo::unexpected(given.error());
          ns = std::move(*given);
        }
        return dispatch(context, *macro, ns);
      });
}

}  // namespace karvo_core::render::detail
