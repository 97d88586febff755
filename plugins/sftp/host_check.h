// Whether the SSH server reached is the one the profile means: a pinned
// SHA-256 fingerprint decides alone; otherwise an OpenSSH known-hosts file
// must list the key, and only a host the file doesn't list at all may be let
// in by the explicit `accept_unknown_host`. A changed, revoked or certified key
// is always refused. Deciding never fails (every problem is a refusal message)
// and nothing is ever written to the known-hosts file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

struct ssh_key_struct;

namespace karvo_plugin_sftp {

/// A server's host key as the decision sees it.
struct HostKey {
  /// The key's algorithm name, "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa" ...
  std::string algorithm;
  /// The public key in SSH wire encoding.
  std::string blob;
  bool certificate = false;
};

/// A public key from its SSH wire encoding; the reason when it isn't one.
karvo::Result<HostKey> parse_public_key(std::string_view blob);

/// libssh's key in SSH wire encoding (a certificate as the whole certificate).
std::optional<std::string> export_blob(ssh_key_struct* key);

/// "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH shows it.
std::string fingerprint(const HostKey& key);

/// `known_hosts` below the home folder (`home` when given and not empty, else
/// the account's), or ".ssh/known_hosts" when there is none.
std::string home_known_hosts(const std::optional<std::string>& home);

/// Whether the file lists `key` for host and port: true, false (also when the
/// file can't be opened), or the reason the file can't be trusted, such as
/// "The server key changed at line 3".
karvo::Result<bool> known_hosts_lists(std::string_view host, std::uint16_t port, const HostKey& key,
                                      const std::string& path);

struct HostCheck {
  std::string host;
  std::uint16_t port = 22;
  std::string known_hosts_path;
  std::optional<std::string> pin;
  bool accept_unknown_host = false;

  /// Nothing when the key is accepted, else the refusal message.
  std::optional<std::string> decide(const HostKey& key) const;
  /// The same for a plain public key.
  std::optional<std::string> verdict(const HostKey& key) const;
};

}  // namespace karvo_plugin_sftp
