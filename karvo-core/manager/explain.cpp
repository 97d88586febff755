/*
 * Rewrites diagnostics about plugins so that they end with advice drawn from the registry.
 * explain_undeclared loads the index once and, for each diagnostic with a plugin id, keeps the
 * message up to the separator and lets hint choose the ending. The choice depends on how many
 * packages provide the plugin: one, several, or none, in which case other_kinds looks for the same
 * name under another kind.
 */
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/manager/sync.h"

namespace karvo_core::manager {
namespace {

constexpr std::string_view kHintSeparator = " — ";

// The kinds under which the registry knows a plugin named like the one asked for.
std::string other_kinds(const Index& index, const karvo_protocol::PluginId& id) {
  std::string kinds;
  for (const IndexPackage& package : index.plugins) {
    for (const karvo_protocol::PluginId& provided : package.provides) {
      // Skips the requested kind, so the result lists alternatives; it stays empty when the name
      // is unknown under any other kind.
      if (provided.name != id.name || provided.kind == id.kind) continue;
      if (!kinds.empty()) kinds += " and ";
      kinds += karvo_protocol::kind_text(provided.kind);
    }
  }
  return kinds;
}

std::string hint(const Index& index, std::string_view head, const karvo_protocol::PluginId& id) {
  const std::string_view kind = karvo_protocol::kind_text(id.kind);
  const auto providers = index.providers(id);
  if (providers.size() == 1) {
    const std::string& package = providers[0]->name;
    // When package and plugin share a name, saying which package holds the plugin would add
    // nothing, so the shorter text is used.
    if (package == id.name) {
      return fmt::format("{} — add `{}` under `plugins:` in dependencies.yml, then run `karvo deps`", head, package);
    }
    return fmt::format(
        "{} — the `{}` {} is in the `{}` package: add `{}` under `plugins:` in dependencies.yml, then run `karvo "
        "deps`",
        head, id.name, kind, package, package);
  }
  if (providers.size() > 1) {
    return fmt::format(
        "{} — add one of the packages that provide it under `plugins:` in dependencies.yml ({}), then run `karvo "
        "deps`",
        head, quoted_names(providers));
  }
  const std::string kinds = other_kinds(index, id);
  if (!kinds.empty()) {
    return fmt::format("{} — `{}` in KARVO's plugin registry is a {} plugin, not a {}", head, id.name, kinds, kind);
  }
  return fmt::format("{} — KARVO's plugin registry has no {} plugin called `{}`; check the spelling", head, kind,
                     id.name);
}

}  // namespace

void explain_undeclared(diag::Diagnostics& diagnostics, const FetchSettings& settings) {
  auto& items = diagnostics.items();
  const bool any = std::any_of(items.begin(), items.end(),
                               [](const diag::Diagnostic& item) { return item.plugin_id.has_value(); });
  // Without a plugin id there is nothing to explain, and returning here spares loading the
  // registry.
  if (!any) return;
  const auto index = Index::load(settings);
  // The hints are an extra: if the registry can't be loaded, the original messages stay as they
  // are.
  if (!index) return;
  for (diag::Diagnostic& item : items) {
    if (!item.plugin_id) continue;
    const std::string_view message = item.message;
    // Without a separator, find returns npos and the whole message is kept. The view points into
    // item.message, which is safe to assign below because hint returns a finished new string
    // first.
    const std::string_view head = message.substr(0, message.find(kHintSeparator));
    item.message = hint(*index, head, *item.plugin_id);
  }
}

}  // namespace karvo_core::manager
