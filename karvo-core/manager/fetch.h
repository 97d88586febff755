// Reading a registry, release or artifact address: web addresses by HTTP GET
// (redirects followed, http and https only, an error status is a failure),
// anything else as a local file. FetchSettings::from_environment reads the
// variables the entry point passes; everything else takes the settings as values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/environment/variables.h"

namespace karvo_core::manager {

/// The program's own repository on GitHub (owner/name), a setting of the
/// build: its releases are the program's, and the system registry is one of
/// their assets.
std::string_view release_repository();
/// The system registry's index address, inside the release repository.
std::string default_registry_url();

struct FetchSettings {
  /// GitHub's REST API base, no trailing "/".
  std::string github_api = "https://api.github.com";
  /// GitHub's web address, no trailing "/".
  std::string github_web = "https://github.com";
  /// Sent only to GitHub addresses, and never on a redirect to another host.
  std::optional<std::string> github_token;
  /// The system registry's index address.
  std::string registry_url = default_registry_url();

  /// Reads KARVO_REGISTRY_URL, KARVO_GITHUB_API_URL and GITHUB_TOKEN; unset or
  /// empty variables keep the built-in values.
  static FetchSettings from_environment(const environment::Variables& variables);
};

/// Whether the address is fetched over HTTP(S) rather than read from disk.
bool is_web_address(std::string_view address);
/// Removes every trailing "/".
std::string without_trailing_slashes(std::string_view address);
/// The platform key of this build, such as "linux-x86_64".
std::string platform();

/// The whole body or file. "can't download {}: {}" / "can't read {}: {}".
karvo::Result<std::string> fetch(std::string_view address, const FetchSettings& settings);

}  // namespace karvo_core::manager
