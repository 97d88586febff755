// Connection views: choosing a profile's target, naming its secret fields
// (from the plugin's own description, else by guessing from field names) and
// rendering its values; also the rendering of destination settings.
#include "karvo-core/run/connections.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "karvo-core/plugins/declaration.h"
#include "karvo-core/plugins/locate.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-jinja/environment.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;
namespace jinja = karvo_jinja;
using Json = nlohmann::ordered_json;
using profiles::Role;

// A field counts as secret when its unrendered value contains this text, as in `{{
// env_var('KARVO_SECRET_DB') }}`; after rendering, the variable's name would be gone.
constexpr std::string_view kSecretMarker = "KARVO_SECRET_";
constexpr std::array<std::string_view, 5> kSecretWords = {"password", "secret", "token", "key", "credential"};

karvo_protocol::Kind role_kind(Role role) {
  switch (role) {
    case Role::Source:
      return karvo_protocol::Kind::Source;
    case Role::Destination:
      return karvo_protocol::Kind::Destination;
  }
  return karvo_protocol::Kind::Source;
}

// Guesses from the name alone: `DB_Password` is lowered to `db_password`, which contains
// `password`. The entries of kSecretWords must stay lowercase to match. The lambda takes unsigned
// char because tolower is undefined for most negative values.
bool looks_secret(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

// Gives the variable's value, else the default, else an error. Both arguments can come by position
// or by keyword, and the position wins; an empty `lookup` makes every variable count as not set.
jinja::Result<jinja::Value> env_var(const render::EnvLookup& lookup, const jinja::Args& args) {
  if (args.positional.size() + args.keyword.size() > 2) {
    return jinja::fail(jinja::ErrorKind::TooManyArguments, "`env_var` takes at most 2 argument(s)");
  }
  const jinja::Value* name = args.positional.empty() ? args.keyword_arg("name") : &args.positional[0];
  if (name == nullptr) return jinja::fail(jinja::ErrorKind::MissingArgument, "`env_var` needs a name");
  auto text = jinja::to_display(*name);
  if (!text) return karvo::unexpected(text.error());
  std::optional<std::string> value = lookup ? lookup(*text) : std::nullopt;
  // A value that isn't valid UTF-8 counts as not set.
  if (value && karvo_text::is_valid_utf8(*value)) return jinja::Value(std::move(*value));
  const jinja::Value* fallback = args.positional.size() > 1 ? &args.positional[1] : args.keyword_arg("default");
  if (fallback != nullptr) return *fallback;
  return jinja::fail(jinja::ErrorKind::UndefinedValue,
                     fmt::format("`env_var('{}')`: environment variable `{}` is not set and no default is given",
                                 *text, *text));
}

bool has_template_markers(const std::string& text) {
  return text.find("{{") != std::string::npos || text.find("{%") != std::string::npos;
}

// Renders in place: strings with template markers are replaced by their rendered text, arrays and
// objects are walked element by element, and other values stay as they are. The first error stops
// the walk and leaves earlier elements already rendered, so callers should pass a copy, as
// render_connection does.
karvo::Result<void> walk(const jinja::Environment& env, Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!has_template_markers(text)) return {};
    auto compiled = env.compile("profiles.yml", text);
    auto rendered = compiled ? compiled->render() : karvo::unexpected(compiled.error());
    if (!rendered) {
      const std::string& detail = rendered.error().detail;
      return karvo::fail(fmt::format("profiles.yml: {}", detail.empty() ? "render error" : detail));
    }
    // `text` refers into `value`, so it must not be used after this assignment.
    value = std::move(*rendered);
    return {};
  }
  if (value.is_array() || value.is_object()) {
    // For an object this visits the values only; keys are not rendered.
    for (Json& element : value) {
      auto walked = walk(env, element);
      if (!walked) return walked;
    }
  }
  return {};
}

}  // namespace

// There are two kinds of empty: no result means that nothing is stored for this type yet, while a
// found entry that is itself empty records that the plugin gave no answer.
std::optional<DescribeCache::Secrets> DescribeCache::find(const fs::path& root, Role role,
                                                          const std::string& type) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(Key{root.string(), role, type});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void DescribeCache::store(const fs::path& root, Role role, const std::string& type, Secrets secrets) {
  std::lock_guard lock(mutex_);
  entries_[Key{root.string(), role, type}] = std::move(secrets);
}

// Works on a copy of the options, so the profile keeps its templates and can be rendered again.
// env_var is the only function added here, and it holds its own copy of the lookup.
karvo::Result<Json> render_connection(const profiles::ProfileTarget& target, const render::EnvLookup& environment) {
  jinja::Environment env;
  env.add_function("env_var", [environment](const jinja::Args& args) { return env_var(environment, args); });
  Json values = target.options;
  auto walked = walk(env, values);
  if (!walked) return karvo::unexpected(std::move(walked).error());
  return values;
}

// Unlike walk, this uses the renderer it is given, passes every string through it and leaves the
// input untouched. Array elements and object values are rendered one by one, and the first error
// discards the partial result.
karvo::Result<Json, render::RenderError> render_json(render::Renderer& renderer, const fs::path& name,
                                                     const Json& value) {
  if (value.is_string()) {
    auto rendered = renderer.render(name, value.get_ref<const std::string&>());
    if (!rendered) return karvo::unexpected(std::move(rendered).error());
    return Json(std::move(*rendered));
  }
  if (!value.is_array() && !value.is_object()) return value;
  Json result = value;
  for (auto it = result.begin(); it != result.end(); ++it) {
    auto element = render_json(renderer, name, *it);
    if (!element) return karvo::unexpected(std::move(element).error());
    *it = std::move(*element);
  }
  return result;
}

karvo::Result<render::Connection> ProfileConnections::source() {
  if (!settings_.source) return karvo::fail("no source profile resolves for this Binding");
  return view(Role::Source, *settings_.source);
}

karvo::Result<render::Connection> ProfileConnections::profile(const std::string& name,
                                                              const std::optional<std::string>& role) {
  if (role) return view(*role == "source" ? Role::Source : Role::Destination, name);
  const bool in_sources = settings_.profiles.sources.contains(name);
  const bool in_destinations = settings_.profiles.destinations.contains(name);
  if (in_sources && in_destinations) {
    return karvo::fail(fmt::format(
        "`{}` is both a source and a destination profile; say which with `profile('{}', role='source')` or "
        "`role='destination'`",
        name, name));
  }
  // A name in neither section goes on as a destination, which is how the built-in `local` is
  // reached without an entry in the profiles; other unknown names fail in view.
  return view(in_sources ? Role::Source : Role::Destination, name);
}

// Picks the target, collects the names of its secret fields and renders its values, in that order,
// because the marker test needs the unrendered options.
karvo::Result<render::Connection> ProfileConnections::view(Role role, const std::string& name) {
  const auto& section = role == Role::Source ? settings_.profiles.sources : settings_.profiles.destinations;
  profiles::ProfileTarget chosen;
  std::string target_name;
  if (auto found = section.find(name); found != section.end()) {
    const profiles::Profile& profile = found->second;
    target_name = profile.target;
    // The chosen target is used only where this profile has it: with `prod` chosen, a profile that
    // has just its default `dev` gives `dev`. resolve_source is stricter and fails.
    if (settings_.target && profile.targets.contains(*settings_.target)) target_name = *settings_.target;
    auto target = profile.targets.find(target_name);
    if (target == profile.targets.end()) {
      return karvo::fail(fmt::format("profile `{}` has no `{}` target", name, target_name));
    }
    chosen = target->second;
  } else if (role == Role::Destination && name == "local") {
    // Reached only when the destination profiles have no `local` entry of their own, so such an
    // entry replaces the built-in one.
    chosen = profiles::builtin_local();
    target_name = "default";
  } else {
    return karvo::fail(fmt::format("no {} profile `{}` in {}", profiles::role_word(role), name, settings_.profiles.path));
  }

  std::vector<std::string> secrets;
  for (auto it = chosen.options.begin(); it != chosen.options.end(); ++it) {
    if (it->is_string() && it->get_ref<const std::string&>().find(kSecretMarker) != std::string::npos) {
      secrets.push_back(it.key());
    }
  }
  // Described before rendering, even when rendering will fail: the answer is cached either way.
  if (DescribeCache::Secrets declared = describe(role, chosen.type)) {
    // An empty list from the plugin is still an answer and prevents the guessing below. Declared
    // names are added to those found by marker, so a name can appear twice.
    secrets.insert(secrets.end(), declared->begin(), declared->end());
  } else {
    for (auto it = chosen.options.begin(); it != chosen.options.end(); ++it) {
      if (looks_secret(it.key())) secrets.push_back(it.key());
    }
  }
  auto fields = render_connection(chosen, settings_.environment);
  if (!fields) return karvo::unexpected(std::move(fields).error());
  return render::Connection{name, target_name, chosen.type, std::move(*fields), std::move(secrets)};
}

DescribeCache::Secrets ProfileConnections::describe(Role role, const std::string& type) {
  DescribeCache* cache = settings_.places.described.get();
  if (cache != nullptr) {
    if (auto cached = cache->find(settings_.root, role, type)) return *cached;
  }
  // No plugin is started for `local`: the empty list says that it declares no secret fields, and
  // view then doesn't guess either.
  DescribeCache::Secrets secrets = type == "local" ? std::vector<std::string>{} : ask_plugin(role, type);
  // A missing answer is stored as well, so a plugin that can't be described isn't asked again for
  // the same root, role and type. Without a cache it is asked on each call.
  if (cache != nullptr) cache->store(settings_.root, role, type, secrets);
  return secrets;
}

// Any failure (not installed, can't start, `describe` refused) means no answer,
// silently: the caller then guesses secrets from the field names.
DescribeCache::Secrets ProfileConnections::ask_plugin(Role role, const std::string& type) const {
  std::vector<plugins::Declared> declared;
  for (const project::PluginRequirement& requirement : settings_.requirements) {
    declared.push_back(plugins::declaration(requirement));
  }
  const karvo_protocol::PluginId id{role_kind(role), type};
  auto located =
      plugins::locate_in(settings_.root, declared, id, settings_.places.environment, *settings_.places.cache);
  if (!located) return std::nullopt;
  using karvo_protocol::host::PluginProcess;
  auto process =
      PluginProcess::start_for(located->executable, id, settings_.log, settings_.root, settings_.places.environment.launch);
  if (!process) return std::nullopt;
  auto fields = process->describe();
  // Closed before the answer is looked at, so the process is ended whether or not `describe`
  // succeeded.
  PluginProcess::close(std::move(*process));
  if (!fields) return std::nullopt;
  std::vector<std::string> secrets;
  for (const auto& field : *fields) {
    if (field.secret) secrets.push_back(field.name);
  }
  return secrets;
}

std::shared_ptr<ProfileConnections> BindingRun::connections(const std::optional<std::string>& source_profile) const {
  // The values are matched by position, so a member added or moved in ConnectionSettings has to be
  // followed here. With no `source_profile`, source() fails while profile() still works.
  ConnectionSettings settings{project_.profiles, source_profile, options_.target, project_.root, project_.plugins,
                              ui_.plugin_log(), options_.plugins, options_.environment};
  return std::make_shared<ProfileConnections>(std::move(settings));
}

}  // namespace karvo_core::run
