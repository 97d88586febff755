/*
 * Turns SSH keys into comparable HostKey values and judges a server's key by a pin or a
 * known-hosts file. HostCheck::decide turns certificates away and hands plain keys to verdict,
 * which compares fingerprints when a pin is set and calls known_hosts_lists otherwise. That
 * function loads the whole file, walks it line by line and parses candidate lines through line_key
 * and parse_public_key. Its answer is listed, not listed or an error, and verdict makes an error a
 * refusal that accept_unknown_host can't lift.
 */
#include "plugins/sftp/host_check.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "karvo-base/unique_fd.h"
#include "karvo-crypto/base64.h"
#include "karvo-crypto/digest.h"
#include "karvo-crypto/hmac.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_plugin_sftp {

namespace {

constexpr std::uint16_t kDefaultSshPort = 22;
constexpr std::string_view kHashedPrefix = "|1|";
constexpr std::string_view kRevokedMarker = "@revoked";

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

bool is_certificate(enum ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_DSS_CERT01:
    case SSH_KEYTYPE_RSA_CERT01:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
    case SSH_KEYTYPE_SK_ED25519_CERT01:
      return true;
    default:
      return false;
  }
}

/// OpenSSH writes base64 with padding; people paste it without, and line
/// breaks inside a blob come from wrapping editors.
std::optional<std::string> decode_lenient(std::string_view text) {
  // Only '\n' splits the file, so a CRLF line whose last field is the key still carries its '\r'
  // here. Padding is stripped and rebuilt to a multiple of four: "QUI" and "QUI=" both become
  // "QUI=".
  std::string cleaned;
  for (const char c : text) {
    if (c != '\r' && c != '\n') cleaned.push_back(c);
  }
  while (!cleaned.empty() && cleaned.back() == '=') cleaned.pop_back();
  while (cleaned.size() % 4 != 0) cleaned.push_back('=');
  return karvo_crypto::base64_decode(cleaned);
}

// Keeps empty parts: "a  b" split at spaces gives "a", "" and "b", so a doubled separator shifts
// the later fields. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A name is compared byte for byte. A hashed entry, |1|salt|hash, can't be turned back into a
// name, so the HMAC-SHA1 of the sought name under the entry's salt is compared with the stored
// hash. A malformed entry just doesn't match.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  if (pattern == name) return true;
  if (!pattern.starts_with(kHashedPrefix)) return false;
  const auto parts = split(pattern.substr(kHashedPrefix.size()), '|');
  if (parts.size() != 2) return false;
  const auto salt = karvo_crypto::base64_decode(parts[0]);
  const auto hash = karvo_crypto::base64_decode(parts[1]);
  if (!salt || !hash) return false;
  const auto digest = karvo_crypto::hmac_sha1(*salt, name);
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) == *hash;
}

bool any_pattern_matches(std::string_view patterns, std::string_view name) {
  const auto list = split(patterns, ',');
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view pattern) { return pattern_matches(pattern, name); });
}

karvo::Result<HostKey> line_key(std::string_view base64, std::size_t line_number) {
  const auto blob = decode_lenient(base64);
  if (!blob) return karvo::fail(fmt::format("the key at line {} isn't valid base64", line_number));
  auto key = parse_public_key(*blob);
  if (!key) return karvo::fail(fmt::format("the key at line {} can't be read: {}", line_number, key.error()));
  return key;
}

/// The whole file, nothing when it can't be opened, or the reason reading it
/// stopped part-way.
karvo::Result<std::optional<std::string>> read_known_hosts(const std::string& path) {
  const karvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return std::optional<std::string>();
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return std::optional<std::string>(std::move(text));
    if (got < 0) {
      if (errno == EINTR) continue;
      return karvo::fail(fmt::format("can't read it: {}", std::strerror(errno)));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

karvo::Result<HostKey> parse_public_key(std::string_view blob) {
  const std::string unknown = "not a public key of a known kind";
  // The blob opens with its key type as an SSH string; libssh's importer
  // wants the type named.
  if (blob.size() < 4) return karvo::fail(unknown);
  // Going through unsigned char keeps a byte such as 0x80 at 128; a signed char would widen to
  // 0xffffff80 and spoil the length.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i])); };
  // Big-endian length: 00 00 00 0b gives 11, the length of "ssh-ed25519". The subtraction in the
  // next check can't wrap, as blobs under 4 bytes have already returned.
  const std::uint32_t name_bytes = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (name_bytes > blob.size() - 4) return karvo::fail(unknown);
  const std::string name(blob.substr(4, name_bytes));
  const auto type = ssh_key_type_from_name(name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return karvo::fail(unknown);
  const std::string base64 = karvo_crypto::base64_encode(blob);
  ssh_key raw = nullptr;
  const int rc = is_certificate(type) ? ssh_pki_import_cert_base64(base64.c_str(), type, &raw)
                                      : ssh_pki_import_pubkey_base64(base64.c_str(), type, &raw);
  if (rc != SSH_OK) return karvo::fail(unknown);
  const KeyPtr key(raw);
  // Keeps libssh's own encoding of the key rather than the input bytes, since known_hosts_lists
  // compares blobs byte for byte.
  auto canonical = export_blob(key.get());
  if (!canonical) return karvo::fail(unknown);
  const char* algorithm = ssh_key_type_to_char(ssh_key_type(key.get()));
  return HostKey{algorithm == nullptr ? name : algorithm, std::move(*canonical), is_certificate(type)};
}

// libssh allocates the base64 text, so it's decoded into a separate string first and then freed.
// The key stays the caller's.
std::optional<std::string> export_blob(ssh_key_struct* key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return std::nullopt;
  auto blob = karvo_crypto::base64_decode(base64);
  ssh_string_free_char(base64);
  return blob;
}

std::string fingerprint(const HostKey& key) {
  const auto digest = karvo_crypto::sha256(key.blob);
  // 32 digest bytes give 44 base64 characters, the last one '='; 43 are left after the loop.
  std::string text = karvo_crypto::base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string home_known_hosts(const std::optional<std::string>& home) {
  std::string folder = home.value_or("");
  if (folder.empty()) {
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
      folder = account->pw_dir;
    }
  }
  if (folder.empty()) return ".ssh/known_hosts";
  return (std::filesystem::path(folder) / ".ssh" / "known_hosts").string();
}

karvo::Result<bool> known_hosts_lists(std::string_view host, std::uint16_t port, const HostKey& key,
                                      const std::string& path) {
  // Port 2222 on example.org is looked up as "[example.org]:2222", port 22 as plain "example.org".
  const std::string name =
      port == kDefaultSshPort ? std::string(host) : fmt::format("[{}]:{}", host, port);
  auto text = read_known_hosts(path);
  if (!text) return karvo::fail(std::move(text).error());
  if (!*text) return false;
  // A match is only noted, not returned at once: a later line may revoke the key or give a
  // different one for the host, and that must still win.
  bool listed = false;
  const auto lines = split(**text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view line = lines[i];
    if (!karvo_text::is_valid_utf8(line)) {
      return karvo::fail(fmt::format("line {} isn't valid UTF-8", number));
    }
    if (line.starts_with('#')) continue;
    const auto fields = split(line, ' ');
    // A revoked key stays refused whichever host its line names.
    if (fields.size() >= 4 && fields[0] == kRevokedMarker) {
      // The marker takes field 0, so hosts, key type and key move up to fields 1, 2 and 3.
      const auto revoked = line_key(fields[3], number);
      if (revoked && revoked->algorithm == key.algorithm && revoked->blob == key.blob) {
        return karvo::fail(fmt::format("The server key is revoked at line {}", number));
      }
      continue;
    }
    // Fields are hosts, key type, key and perhaps a comment. The host test comes before the key is
    // parsed, so bad base64 on another host's line doesn't fail the lookup.
    if (fields.size() < 3 || !any_pattern_matches(fields[0], name)) continue;
    auto listed_key = line_key(fields[2], number);
    if (!listed_key) return karvo::fail(std::move(listed_key).error());
    // A host listed only with an ECDSA key counts as not listed for an Ed25519 key; it takes a
    // different key of the same algorithm to count as changed.
    if (listed_key->algorithm != key.algorithm) continue;
    if (listed_key->blob != key.blob) {
      return karvo::fail(fmt::format("The server key changed at line {}", number));
    }
    listed = true;
  }
  return listed;
}

std::optional<std::string> HostCheck::decide(const HostKey& key) const {
  // Comes before the pin and the file, so neither a matching fingerprint nor accept_unknown_host
  // lets a certificate in.
  if (key.certificate) return "the server presented a certificate; KARVO only checks plain host keys";
  return verdict(key);
}

std::optional<std::string> HostCheck::verdict(const HostKey& key) const {
  const std::string shown = fingerprint(key);
  if (pin) {
    // The prefix is optional in the pin, but the rest must match exactly; a trailing '=' makes it
    // differ, as `shown` has none.
    const std::string expected = pin->starts_with("SHA256:") ? *pin : "SHA256:" + *pin;
    if (shown == expected) return std::nullopt;
    return fmt::format("the server's host key is {}, not the pinned `host_key_fingerprint` {}", shown,
                       expected);
  }
  const auto listed = known_hosts_lists(host, port, key, known_hosts_path);
  if (!listed) {
    return fmt::format(
        "the host key of {}:{} doesn't match {} ({}); refusing to connect \u2014 it may have changed or be "
        "spoofed",
        host, port, known_hosts_path, listed.error());
  }
  if (*listed || accept_unknown_host) return std::nullopt;
  return fmt::format(
      "the host key of {}:{} ({}) isn't in {}; add it (ssh-keyscan) or pin `host_key_fingerprint: {}`", host,
      port, shown, known_hosts_path, shown);
}

}  // namespace karvo_plugin_sftp
