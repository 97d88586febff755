/*
 * Works out which SHA-256 an artifact must have for one platform, downloads it, and returns the
 * bytes once the computed digest agrees. download_verified runs the steps in a fixed order:
 * published_digest asks the registry, apply_lock weighs the answer against the project's pins,
 * then the artifact is fetched and hashed. A conflict with a pin therefore ends the run before the
 * artifact is downloaded. After an install, digests_to_record builds the set of digests to pin.
 */
#include "karvo-core/manager/download.h"

#include <fmt/format.h>

#include <cctype>

#include "karvo-core/manager/same_digest.h"
#include "karvo-crypto/digest.h"

namespace karvo_core::manager {
namespace {

std::string first_word(std::string_view text) {
  // std::isspace needs a value in the unsigned char range; passing a negative char would be
  // undefined behaviour.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  // For "ab12  tool.bin" start is 0 and end stops at 4, giving "ab12". Blank text leaves both at
  // its end and gives an empty string.
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

// The registry's digest: inline, else the first word of its checksum file.
karvo::Result<std::optional<std::string>> published_digest(const Artifact& artifact,
                                                           const FetchSettings& settings) {
  if (!artifact.sha256.empty()) return std::optional<std::string>(artifact.sha256);
  // An empty optional means nothing is published. An empty checksum file is different: it gives an
  // optional holding an empty digest, which the download then fails to match.
  if (!artifact.sha256_url) return std::optional<std::string>();
  auto text = fetch(*artifact.sha256_url, settings);
  if (!text) return karvo::fail(text.error());
  return std::optional<std::string>(first_word(*text));
}

// Applies the project's pins; a registry that disagrees with them is refused.
karvo::Result<std::optional<std::string>> apply_lock(std::optional<std::string> expected,
                                                     const IndexVersion& version,
                                                     const lock::Checksums& locked,
                                                     const std::string& platform_key,
                                                     const std::string& label) {
  const auto& entries = locked.entries();
  const std::string refusal =
      fmt::format("{}: the registry's checksum doesn't match karvo.lock; refusing to install", label);
  // A pin for this very platform decides alone: it must equal the registry's digest, or stands in
  // for it when there is none. The legacy entry isn't consulted then.
  if (const auto pinned = entries.find(platform_key); pinned != entries.end()) {
    if (expected && !same_digest(*expected, pinned->second)) return karvo::fail(refusal);
    if (!expected) expected = pinned->second;
    return expected;
  }
  // The "" key holds a digest pinned without a platform, so it is looked for among all the
  // version's published digests instead of being compared with this platform's.
  const auto legacy = entries.find("");
  if (legacy == entries.end()) return expected;
  const lock::Checksums published = published_checksums(version);
  if (!published.entries().empty() && !published.contains(legacy->second)) {
    return karvo::fail(refusal);
  }
  if (published.entries().empty() && !expected) expected = legacy->second;
  return expected;
}

}  // namespace

std::string install_label(std::string_view package, const semver::Version& version) {
  return fmt::format("plugin package `{}` {}", package, semver::to_string(version));
}

karvo::Result<Download> download_verified(const IndexPackage& package, const IndexVersion& version,
                                          const std::optional<lock::Checksums>& locked,
                                          std::string_view platform_key,
                                          const FetchSettings& settings) {
  const std::string label = install_label(package.name, version.version);
  const std::string key(platform_key);
  const auto artifact = version.artifacts.find(key);
  if (artifact == version.artifacts.end()) {
    return karvo::fail(fmt::format("{} has no build for {}", label, key));
  }
  auto expected = published_digest(artifact->second, settings);
  if (!expected) return karvo::fail(expected.error());
  if (locked && !locked->entries().empty()) {
    expected = apply_lock(*expected, version, *locked, key, label);
    if (!expected) return karvo::fail(expected.error());
  }
  auto bytes = fetch(artifact->second.url, settings);
  if (!bytes) return karvo::fail(bytes.error());
  std::string digest = karvo_crypto::sha256_hex(*bytes);
  // The Result wraps an optional: *expected tells whether a digest is known, **expected is the
  // digest itself.
  if (*expected && !same_digest(**expected, digest)) {
    return karvo::fail(fmt::format("checksum mismatch for {} (expected {}, got {}); the download "
                                   "was discarded",
                                   label, **expected, digest));
  }
  return Download{std::move(*bytes), std::move(digest)};
}

lock::Checksums digests_to_record(const IndexVersion& version,
                                  const std::optional<lock::Checksums>& locked,
                                  const std::string& platform_key, std::string_view digest) {
  // The order matters: the digest of the bytes just installed goes in last, so it replaces a
  // published or locked entry for the same platform.
  lock::Checksums recorded = published_checksums(version);
  if (locked) recorded.merge(*locked);
  recorded.insert(platform_key, digest);
  return recorded;
}

}  // namespace karvo_core::manager
