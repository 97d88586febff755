// Implementation details: the digest is proven before anything is written,
// and the program reaches its final name only by a rename, so a refused or
// failed download never replaces a working installed program.
#include "karvo-core/manager/install.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "karvo-core/diag/diag.h"
#include "karvo-core/manager/archive.h"
#include "karvo-core/manager/download.h"
#include "karvo-core/manager/same_digest.h"
#include "karvo-crypto/digest.h"
#include "karvo-core/manager/place.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::manager {
namespace {

namespace fs = std::filesystem;

// The executable to install, whether it was the download itself or came out of an archive.
struct Program {
  std::string file_name;
  std::string bytes;
};

// Takes the bytes by value so that a plain program, which may be large, is moved through instead
// of copied. An archive is searched for the package's program, and the file name found there is
// kept.
karvo::Result<Program> program_of(const IndexPackage& package, const Artifact& artifact, std::string bytes) {
  if (is_archive(artifact)) {
    auto found = find_program(bytes, package.name);
    if (!found) return karvo::fail(found.error());
    return Program{std::move(found->file_name), std::move(found->bytes)};
  }
  // A plain download is named here, not after its address: after the plugin when the package
  // provides exactly one, otherwise after the package, which covers both none and several.
  std::string name = package.provides.size() == 1
                         ? karvo_protocol::executable_name(package.provides[0].kind, package.provides[0].name)
                         : karvo_protocol::package_executable_name(package.name);
  return Program{std::move(name), std::move(bytes)};
}

// Gives nothing both when the file can't be opened and when reading breaks off; reusable treats
// either as a reason to download.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators stop at a read error just as they do at the end of the file, so without this
  // check a partial file would pass as complete.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// An installed plain program whose digest is the published one needs no download.
std::optional<lock::Locked> reusable(const fs::path& dir, const IndexPackage& package, const IndexVersion& version,
                                     const std::string& platform_key) {
  // at() throws when the platform has no build. The caller passes a version chosen by best, which
  // guarantees one.
  const Artifact& artifact = version.artifacts.at(platform_key);
  // An archive's digest covers the archive, not the program unpacked from it, so it can't be
  // compared with the installed file. Without a digest there is nothing to compare.
  if (is_archive(artifact) || artifact.sha256.empty()) return std::nullopt;
  const fs::path version_dir = plugins::version_dir(dir, package.name, version.version);
  const auto manifest = plugins::read_manifest(version_dir);
  if (!manifest) return std::nullopt;
  // The manifest says which file in the version folder is the program, so a folder without a
  // readable manifest counts as not installed.
  const auto bytes = read_bytes(version_dir / manifest->executable);
  if (!bytes || !same_digest(karvo_crypto::sha256_hex(*bytes), artifact.sha256)) return std::nullopt;
  // The plugins come from the manifest, where install stored them, so a package with an empty list
  // in the index isn't probed again.
  return lock::Locked{version.version, published_checksums(version), std::nullopt, manifest->provides};
}

}  // namespace

bool is_archive(const Artifact& artifact) {
  // A GitHub asset's API address doesn't end with the file name, so going by it would miss that
  // karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz is an archive. The published name goes first when
  // there is one.
  return is_archive_address(artifact.file_name ? *artifact.file_name : artifact.url);
}

karvo::Result<lock::Locked> install(const fs::path& dir, const IndexPackage& package, const IndexVersion& version,
                                    const std::optional<lock::Checksums>& locked, const InstallSettings& settings,
                                    plugins::ProbeCache& cache) {
  // The name becomes a folder name: an index must not steer it elsewhere.
  if (!karvo_protocol::valid_name(package.name)) {
    return karvo::fail(fmt::format("the registry's plugin package name `{}` isn't a valid name", package.name));
  }
  auto download = download_verified(package, version, locked, settings.platform_key, settings.fetch);
  if (!download) return karvo::fail(download.error());
  const Artifact& artifact = version.artifacts.at(settings.platform_key);
  // The bytes are moved out here, but the download's digest stays intact and is still needed for
  // the lock entry.
  auto program = program_of(package, artifact, std::move(download->bytes));
  if (!program) return karvo::fail(program.error());
  const fs::path version_dir = plugins::version_dir(dir, package.name, version.version);
  // The per-user folder may hold profiles with secrets: private if this creates it.
  auto placed = place_program(version_dir, program->file_name, program->bytes,
                              {plugins::user_folder(settings.environment)});
  if (!placed) return karvo::fail(placed.error());
  // A copy, because the package is const and an empty list is filled in below.
  std::vector<karvo_protocol::PluginId> provides = package.provides;
  if (provides.empty()) {
    // Probing works on the program at its final path, so it has to follow place_program. If it
    // fails, this call returns without writing a manifest.
    auto probed = plugins::probe(*placed, cache);
    if (!probed) return karvo::fail(probed.error());
    provides = std::move(*probed);
  }
  // Written last, once the file name and the plugins are both known, because reusable relies on
  // the manifest for both.
  auto written = plugins::write_manifest(version_dir, plugins::Manifest{program->file_name, provides});
  if (!written) return karvo::fail(written.error());
  return lock::Locked{version.version,
                      digests_to_record(version, locked, settings.platform_key, download->digest), std::nullopt,
                      std::move(provides)};
}

// Installs into the shared cache folder and then links that version into dir, so several folders
// can use one copy. The lock entry is the one install made; linking adds nothing to it.
karvo::Result<lock::Locked> install_linked(const fs::path& dir, const IndexPackage& package,
                                           const IndexVersion& version, const std::optional<lock::Checksums>& locked,
                                           const InstallSettings& settings, plugins::ProbeCache& cache) {
  const fs::path cache_dir = plugins::cache_dir(settings.environment);
  auto entry = install(cache_dir, package, version, locked, settings, cache);
  if (!entry) return entry;
  // When dir is the cache itself the version is already in place, and linking would point the
  // folder at itself.
  if (diag::same_path(cache_dir, dir)) return entry;
  auto linked = plugins::link_version(plugins::version_dir(cache_dir, package.name, version.version),
                                      plugins::version_dir(dir, package.name, version.version));
  if (!linked) return karvo::fail(linked.error());
  return entry;
}

// Picks the version for one declared package and installs it. A lock entry decides the version
// alone; without one, the best match for the requirement is taken, and an installed copy is reused
// if its digest fits.
karvo::Result<Installed> install_one(const fs::path& dir, const Index& index,
                                     const project::PluginRequirement& requirement,
                                     const std::optional<lock::Locked>& current, const InstallSettings& settings,
                                     plugins::ProbeCache& cache) {
  const std::string& name = requirement.name;
  const IndexPackage* package = index.package(name);
  if (package == nullptr) {
    // Catches a plugin name given where a package name belongs: if `sftp` is asked for and package
    // `files` provides destination/sftp, the error points to `files`.
    const auto providers = index.providers_of_name(name);
    if (providers.empty()) return karvo::fail(fmt::format("the registry has no plugin package `{}`", name));
    return karvo::fail(fmt::format(
        "the registry has no plugin package `{}`; `{}` is a plugin in {}: declare that under `plugins:` instead",
        name, name, quoted_names(providers)));
  }
  const auto install_chosen = [&](const IndexVersion& version,
                                  const std::optional<lock::Checksums>& locked) -> karvo::Result<Installed> {
    // Packages from the default source go through the cache and are linked; those from other
    // sources are installed straight into dir.
    auto entry = requirement.source.is_default()
                     ? install_linked(dir, *package, version, locked, settings, cache)
                     : install(dir, *package, version, locked, settings, cache);
    if (!entry) return karvo::fail(entry.error());
    return Installed{std::move(*entry), true};
  };
  if (current) {
    // The pinned version must be listed exactly, build metadata included. If it isn't, this is an
    // error, not a reason to choose another version.
    const auto pinned = package->exact(current->version);
    if (!pinned) {
      return karvo::fail(fmt::format("karvo.lock pins plugin package `{}` {}, which the registry doesn't list", name,
                                     semver::to_string(current->version)));
    }
    // The digests from the lock go along, so the download is held to them as well as to the index.
    return install_chosen(*pinned, current->sha256);
  }
  const auto chosen = package->best(requirement.req(), settings.platform_key);
  if (!chosen) {
    return karvo::fail(fmt::format("no version of the plugin package `{}` matches `{}` for {}", name,
                                   requirement.version, settings.platform_key));
  }
  if (auto reused = reusable(dir, *package, *chosen, settings.platform_key)) {
    // false marks that nothing was installed, in contrast to the true set by install_chosen.
    return Installed{std::move(*reused), false};
  }
  // A newly chosen version has no lock entry yet, hence no earlier digests to pass.
  return install_chosen(*chosen, std::nullopt);
}

}  // namespace karvo_core::manager
