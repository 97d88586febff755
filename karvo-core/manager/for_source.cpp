/*
 * Gets the package index that fits the place a plugin is declared to come from. Index::for_source
 * visits the source variant: the default and named registries are loaded directly, a GitHub
 * repository has its releases turned into an index that then passes through only_web_assets, and a
 * local path is an error because nothing needs installing.
 */
#include <fmt/format.h>

#include "karvo-core/manager/github.h"
#include "karvo-core/manager/index.h"

namespace karvo_core::manager {
namespace {

// A release list read from the web must not make the installer read files of
// this machine, just as a web index mustn't.
karvo::Result<Index> only_web_assets(Index index, std::string_view repository, const FetchSettings& settings) {
  // With an API base that is itself a local path, local asset addresses are expected and the check
  // is skipped.
  if (!is_web_address(settings.github_api)) return index;
  for (const IndexPackage& package : index.plugins) {
    for (const IndexVersion& version : package.versions) {
      for (const auto& [platform_key, artifact] : version.artifacts) {
        // The checksum address is checked as well as the artifact's, since both are later fetched;
        // nullptr stands for an artifact without one.
        for (const std::string* address : {&artifact.url, artifact.sha256_url ? &*artifact.sha256_url : nullptr}) {
          if (address == nullptr || is_web_address(*address)) continue;
          return karvo::fail(fmt::format("{}: unexpected reply from GitHub: `{}` isn't a web address",
                                         releases_url(repository, settings), *address));
        }
      }
    }
  }
  return index;
}

}  // namespace

karvo::Result<Index> Index::for_source(const project::PluginSource& source, std::string_view package,
                                       const FetchSettings& settings) {
  using Source = project::PluginSource;
  // std::visit needs an overload for each alternative, so a new kind of source must be handled
  // here to compile.
  struct Visitor {
    std::string_view package;
    const FetchSettings& settings;
    karvo::Result<Index> operator()(const Source::Default&) const { return Index::load(settings); }
    karvo::Result<Index> operator()(const Source::Registry& registry) const {
      return Index::load_from(registry.url, settings);
    }
    karvo::Result<Index> operator()(const Source::Github& github) const {
      auto index = Index::from_github(github.repo, package, settings);
      if (!index) return index;
      return only_web_assets(std::move(*index), github.repo, settings);
    }
    karvo::Result<Index> operator()(const Source::Local& local) const {
      return karvo::fail(
          fmt::format("plugin package `{}` is used from {}; there's nothing to install", package, local.path));
    }
  };
  return std::visit(Visitor{package, settings}, source.value);
}

}  // namespace karvo_core::manager
