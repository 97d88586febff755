// var(), env_var() and raise_error().
#include <fmt/format.h>

#include "karvo-core/render/functions.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-core/values/values.h"

namespace karvo_core::render::detail {

namespace jinja = karvo_jinja;

namespace {

/// The call's first argument as a name, or the engine's error for a call of the wrong shape.
jinja::Result<std::string> name_argument(const jinja::Args& args, std::string_view function) {
  // Positional and keyword arguments count together, as the two allowed are the name and the
  // default in either form.
  if (args.positional.size() + args.keyword.size() > 2) {
    return jinja::fail(jinja::ErrorKind::TooManyArguments,
                       fmt::format("`{}` takes at most 2 argument(s)", function));
  }
  for (const auto& [key, unused] : args.keyword) {
    if (key != "name" && key != "default") {
      return jinja::fail(
          jinja::ErrorKind::TooManyArguments,
          fmt::format("`{}` got an unexpected keyword argument `{}`", function, key));
    }
  }
  const jinja::Value* name =
      args.positional.empty() ? args.keyword_arg("name") : &args.positional[0];
  if (name == nullptr) {
    return jinja::fail(jinja::ErrorKind::MissingArgument,
                       fmt::format("`{}` needs a name", function));
  }
  // The name doesn't have to be a string: `var(5)` looks up "5".
  auto text = jinja::to_display(*name);
  if (!text) return karvo::unexpected(text.error());
  return std::move(*text);
}

/// The default when the call gave one (none counts as given).
const jinja::Value* default_argument(const jinja::Args& args) {
  // The pointer leads into `args` and is null when no default was given. Callers copy the value
  // out before the call ends.
  if (args.positional.size() > 1) return &args.positional[1];
  return args.keyword_arg("default");
}

}  // namespace

// The functions copy the settings they need, so they don't depend on `settings` staying alive and
// don't see later changes to it.
void register_variables(jinja::Environment& env, const RenderSettings& settings) {
  env.add_function("var",
                   [cli = settings.cli_vars,
                    vars = settings.vars](const jinja::Args& args) -> jinja::Result<jinja::Value> {
                     auto name = name_argument(args, "var");
                     if (!name) return karvo::unexpected(name.error());
                     // The first source that has the name wins: command line, then binding, then
                     // the call's default. A command-line value is handed over as text, so "5"
                     // doesn't become a number.
                     if (auto it = cli.find(*name); it != cli.end())
                       return jinja::Value(it->second);
                     // Having the key is enough. A binding value of JSON null counts as a value,
                     // and the default isn't used for it.
                     if (vars.is_object() && vars.contains(*name))
                       return values::from_json(vars.at(*name));
                     if (const jinja::Value* fallback = default_argument(args)) return *fallback;
                     return jinja::fail(
                         jinja::ErrorKind::UndefinedValue,
                         fmt::format("`var('{}')` has no value and no default", *name));
                   });
  env.add_function(
      "env_var",
      [lookup = settings.environment](const jinja::Args& args) -> jinja::Result<jinja::Value> {
        auto name = name_argument(args, "env_var");
        if (!name) return karvo::unexpected(name.error());
        // The lookup function may be left empty; all variables then count as unset.
        std::optional<std::string> value = lookup ? lookup(*name) : std::nullopt;
        // A value that isn't valid UTF-8 is passed over like an unset one and the default is used.
        // A variable set to an empty text does count as set and is returned.
        if (value && karvo_text::is_valid_utf8(*value)) return jinja::Value(std::move(*value));
        if (const jinja::Value* fallback = default_argument(args)) return *fallback;
        return jinja::fail(
            jinja::ErrorKind::UndefinedValue,
            fmt::format(
                "`env_var('{}')`: environment variable `{}` is not set and no default is given",
                *name, *name));
      });
  env.add_function("raise_error", [](const jinja::Args& args) -> jinja::Result<jinja::Value> {
    if (args.positional.size() + args.keyword.size() > 1) {
      return jinja::fail(jinja::ErrorKind::TooManyArguments,
                         "`raise_error` takes at most 1 argument(s)");
    }
    // The message may also be given as `message=...`.
    const jinja::Value* message =
        args.positional.empty() ? args.keyword_arg("message") : &args.positional[0];
    if (message == nullptr) {
      return jinja::fail(jinja::ErrorKind::MissingArgument, "`raise_error` needs a message");
    }
    auto text = jinja::to_display(*message);
    // A message that can't be displayed, such as an undefined value, reports its own error in
    // place of the raised one.
    if (!text) return karvo::unexpected(text.error());
    // The text is used unchanged as the error's detail. File and line are not added here; they
    // show up in the printed render error, as in "reports/q.sql:1: 42".
    return jinja::fail(jinja::ErrorKind::InvalidOperation, std::move(*text));
  });
}

}  // namespace karvo_core::render::detail
