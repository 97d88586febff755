/*
 * Exercises the host key decision with ssh-keygen's own output, freshly generated keys and
 * known-hosts files written to a temporary folder. The KnownHosts fixture supplies the folder and
 * three parsed keys; its table tests build a HostCheck for each row and ask for a verdict on
 * server_. Refusals are compared as whole messages, so a change of wording in the checked code has
 * to be made here as well.
 */
#include "plugins/sftp/host_check.h"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "karvo-base/temp_dir.h"
#include "karvo-crypto/base64.h"
#include "karvo-crypto/hmac.h"

namespace {

using karvo_plugin_sftp::fingerprint;
using karvo_plugin_sftp::HostCheck;
using karvo_plugin_sftp::HostKey;
using karvo_plugin_sftp::known_hosts_lists;
using karvo_plugin_sftp::parse_public_key;

// An Ed25519 host key made by ssh-keygen, its fingerprint as ssh-keygen -l
// shows it, the line ssh-keygen -H wrote for it at [example.org]:2222, and a
// host certificate of it signed with ssh-keygen -s.
constexpr const char* kKeyBase64 = "AAAAC3NzaC1lZDI1NTE5AAAAIE2/V+12TMXobBuD1F6kLr43Lex11FCqnhKI8yN2NWEx";
constexpr const char* kKeyFingerprint = "SHA256:VcX3EVyl/eYyt546nh+PO4mAMjKFBeC2CazT3eMY/IY";
constexpr const char* kOpenSshHashedLine =
    "|1|ZNBgZxG0/6ithPNweQrc6o35rCg=|ifYZ2Q0T2h+LozUenbZQRnarAWY= ssh-ed25519 "
    "AAAAC3NzaC1lZDI1NTE5AAAAIE2/V+12TMXobBuD1F6kLr43Lex11FCqnhKI8yN2NWEx";
constexpr const char* kCertificateBase64 =
    "AAAAIHNzaC1lZDI1NTE5LWNlcnQtdjAxQG9wZW5zc2guY29tAAAAIJp/Q4HBRjaoCRNCYxNqJaIy1rIAAjxDJzXY+AtuwBOBAAAAIE2/"
    "V+12TMXobBuD1F6kLr43Lex11FCqnhKI8yN2NWExAAAAAAAAAAAAAAACAAAAAWgAAAAPAAAAC2V4YW1wbGUub3JnAAAAAAAAAAD/////"
    "/////wAAAAAAAAAAAAAAAAAAADMAAAALc3NoLWVkMjU1MTkAAAAg7yIfthXtb6kO/OLldyVk9+ktDZ6QON4k+I+kvbnEdhsAAABTAAAAC3Nz"
    "aC1lZDI1NTE5AAAAQA8Bmp4cDkWJnXg013yMYY1s8rMm+LM2iDqhGajRo2RWUx3BmzxTXH4TuGeUY+He/ocym58H1u7Wns6+Fz7cPQA=";

// Takes strict base64 of a real key: it uses base64_decode directly, not the lenient decoding of
// known-hosts lines, and dereferences the result.
HostKey key_from_base64(const std::string& base64) {
  auto key = parse_public_key(*karvo_crypto::base64_decode(base64));
  EXPECT_TRUE(key) << key.error();
  return *key;
}

// Exports the new key and parses it back, so it has the same form as a key read from a file. A
// failed export becomes an empty blob, which parse_public_key rejects as shorter than its 4-byte
// length, so the second expectation reports it.
HostKey generated(enum ssh_keytypes_e type, int bits) {
  ssh_key raw = nullptr;
  EXPECT_EQ(ssh_pki_generate(type, bits, &raw), SSH_OK);
  const auto blob = karvo_plugin_sftp::export_blob(raw);
  ssh_key_free(raw);
  auto key = parse_public_key(blob.value_or(""));
  EXPECT_TRUE(key) << key.error();
  return *key;
}

std::string base64_of(const HostKey& key) { return karvo_crypto::base64_encode(key.blob); }

// Builds |1|salt|hash the way pattern_matches takes it apart: the raw salt is the HMAC key, the
// name is the message, and both salt and digest are written as base64.
std::string hashed_name(const std::string& salt, const std::string& name) {
  const auto digest = karvo_crypto::hmac_sha1(salt, name);
  return "|1|" + karvo_crypto::base64_encode(salt) + "|" +
         karvo_crypto::base64_encode(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// GoogleTest makes a new object for each test, so folders, files and generated keys aren't shared
// between tests.
class KnownHosts : public ::testing::Test {
 protected:
  // Each call overwrites the same path, so a test has one known-hosts file at a time. The
  // temporary stream closes at the end of its statement, so the text is written out before the
  // path is returned.
  std::string file(const std::string& text) const {
    const std::string path = (dir_.path() / "known_hosts").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The folder `absent` is never made, so opening this path fails and the lookup sees no file.
  std::string missing() const { return (dir_.path() / "absent" / "known_hosts").string(); }

  karvo::TempDir dir_ = std::move(*karvo::TempDir::create("karvo-sftp-test-"));
  const HostKey server_ = key_from_base64(kKeyBase64);
  // Same algorithm as server_ but another key, which is what a changed key looks like; ecdsa_
  // differs in algorithm too, and so doesn't count as a change.
  const HostKey other_ed25519_ = generated(SSH_KEYTYPE_ED25519, 0);
  const HostKey ecdsa_ = generated(SSH_KEYTYPE_ECDSA_P256, 256);
};

TEST(Fingerprint, IsOpenSshsSha256Form) {
  EXPECT_EQ(fingerprint(key_from_base64(kKeyBase64)), kKeyFingerprint);
  EXPECT_EQ(key_from_base64(kKeyBase64).algorithm, "ssh-ed25519");
  EXPECT_FALSE(key_from_base64(kKeyBase64).certificate);
  EXPECT_TRUE(key_from_base64(kCertificateBase64).certificate);
  // The first four bytes, "not ", read as a length of 1852797984, far beyond the 10 bytes that
  // follow, so parsing stops before the type lookup.
  EXPECT_FALSE(parse_public_key("not a key blob"));
}

// With a pin, the file isn't consulted: listed_other gives a different key for the host and would
// refuse server_ as changed, yet the matching pin accepts it.
TEST_F(KnownHosts, PinDecidesAlone) {
  const std::string listed_other = file("example.org ssh-ed25519 " + base64_of(other_ed25519_) + "\n");
  const std::string fp = kKeyFingerprint;
  // "SHA256:" is seven characters, so this is the fingerprint without its prefix.
  const std::string bare = fp.substr(7);
  // The prefix test is case-sensitive, so "sha256:..." gets a second prefix and the message shows
  // "SHA256:sha256:...". The padded pin fails because a fingerprint ends without '='.
  const struct {
    const char* name;
    std::string pin;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"equal", fp, missing(), std::nullopt},
      {"without prefix", bare, missing(), std::nullopt},
      {"file lists another key", fp, listed_other, std::nullopt},
      {"lower-case prefix", "sha256:" + bare, missing(),
       "the server's host key is " + fp + ", not the pinned `host_key_fingerprint` SHA256:sha256:" + bare},
      {"padded", fp + "=", missing(),
       "the server's host key is " + fp + ", not the pinned `host_key_fingerprint` " + fp + "="},
      {"other key", "SHA256:" + fingerprint(other_ed25519_).substr(7), missing(),
       "the server's host key is " + fp + ", not the pinned `host_key_fingerprint` " + fingerprint(other_ed25519_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostCheck check{"example.org", 22, c.path, c.pin, false};
    EXPECT_EQ(check.verdict(server_), c.expected);
  }
}

// Each row ends in one of three ways: accepted, refused as not listed, or refused with the
// lookup's own reason.
TEST_F(KnownHosts, LookupAndAdmitFlag) {
  const std::string key = base64_of(server_);
  const std::string fp = kKeyFingerprint;
  const auto not_listed = [&](std::uint16_t port, const std::string& path) {
    return "the host key of example.org:" + std::to_string(port) + " (" + fp + ") isn't in " + path +
           "; add it (ssh-keyscan) or pin `host_key_fingerprint: " + fp + "`";
  };
  const auto changed = [&](std::uint16_t port, const std::string& path, const std::string& why) {
    return "the host key of example.org:" + std::to_string(port) + " doesn't match " + path + " (" + why +
           "); refusing to connect \u2014 it may have changed or be spoofed";
  };
  const struct {
    const char* name;
    std::string text;  // empty: no file
    std::uint16_t port;
    bool admit;
    bool accepted;
    std::string why;  // the lookup's error, when the file can't be trusted
  } cases[] = {
      {"no file", "", 22, false, false, ""},
      {"no file, admitted", "", 22, true, true, ""},
      {"listed", "example.org ssh-ed25519 " + key + " comment\n", 22, false, true, ""},
      {"listed among patterns", "a.example,example.org,b.example ssh-ed25519 " + key + "\n", 22, false, true, ""},
      {"case differs", "EXAMPLE.org ssh-ed25519 " + key + "\n", 22, false, false, ""},
      {"crlf and no padding", "example.org ssh-ed25519 " + key + "\r\n", 22, false, true, ""},
      {"bracketed port", "[example.org]:2222 ssh-ed25519 " + key + "\n", 2222, false, true, ""},
      {"plain name on another port", "example.org ssh-ed25519 " + key + "\n", 2222, false, false, ""},
      {"bracketed port 22 isn't the plain name", "[example.org]:22 ssh-ed25519 " + key + "\n", 22, false, false,
       ""},
      {"hashed by us", hashed_name("0123456789abcdefghij", "example.org") + " ssh-ed25519 " + key + "\n", 22,
       false, true, ""},
      {"hashed by OpenSSH", std::string(kOpenSshHashedLine) + "\n", 2222, false, true, ""},
      {"hashed for another port", std::string(kOpenSshHashedLine) + "\n", 22, false, false, ""},
      {"hashed with bad base64 passed over", "|1|!!|!! ssh-ed25519 " + key + "\n", 22, false, false, ""},
      {"changed key", "# one\n#two\nexample.org ssh-ed25519 " + base64_of(other_ed25519_) + "\n", 22, false,
       false, "The server key changed at line 3"},
      {"changed key, admitted", "example.org ssh-ed25519 " + base64_of(other_ed25519_) + "\n", 22, true, false,
       "The server key changed at line 1"},
      {"changed after a match", "example.org ssh-ed25519 " + key + "\nexample.org ssh-ed25519 " +
                                    base64_of(other_ed25519_) + "\n",
       22, false, false, "The server key changed at line 2"},
      {"other algorithm only", "example.org ecdsa-sha2-nistp256 " + base64_of(ecdsa_) + "\n", 22, false, false,
       ""},
      {"other algorithm only, admitted", "example.org ecdsa-sha2-nistp256 " + base64_of(ecdsa_) + "\n", 22, true,
       true, ""},
      {"key type field ignored", "example.org ssh-rsa " + key + "\n", 22, false, true, ""},
      {"short and junk lines ignored", "\n  \njunk\nexample.org ssh-ed25519\n" + std::string("x y z\n") +
                                           "example.org ssh-ed25519 " + key + "\n",
       22, false, true, ""},
      // The key type lands in the blob's place.
      {"two spaces make an empty field", "example.org  ssh-ed25519 " + key + "\n", 22, false, false,
       "the key at line 1 isn't valid base64"},
      {"invalid base64 in a matching line", "example.org ssh-ed25519 AAAA$$$$\n", 22, true, false,
       "the key at line 1 isn't valid base64"},
      {"a blob that isn't a key", "example.org ssh-ed25519 " + karvo_crypto::base64_encode("junk") + "\n", 22,
       true, false, "the key at line 1 can't be read: not a public key of a known kind"},
      {"invalid base64 elsewhere", "other.example ssh-ed25519 AAAA$$$$\nexample.org ssh-ed25519 " + key + "\n",
       22, false, true, ""},
      {"invalid UTF-8", "# caf\xe9\nexample.org ssh-ed25519 " + key + "\n", 22, false, false,
       "line 1 isn't valid UTF-8"},
      {"revoked key", "example.org ssh-ed25519 " + key + "\n@revoked * ssh-ed25519 " + key + "\n", 22, true,
       false, "The server key is revoked at line 2"},
      {"revoked other key", "@revoked * ssh-ed25519 " + base64_of(other_ed25519_) + "\nexample.org ssh-ed25519 " +
                                key + "\n",
       22, false, true, ""},
      {"cert-authority lines never match", "@cert-authority example.org ssh-ed25519 " + key + "\n", 22, false,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.text.empty() ? missing() : file(c.text);
    const HostCheck check{"example.org", c.port, path, std::nullopt, c.admit};
    const auto verdict = check.verdict(server_);
    if (c.accepted) {
      EXPECT_EQ(verdict, std::nullopt);
    } else if (!c.why.empty()) {
      EXPECT_EQ(verdict, changed(c.port, path, c.why));
    } else {
      // No reason in the row means the lookup returned false, as for a missing file or a host that
      // isn't named.
      EXPECT_EQ(verdict, not_listed(c.port, path));
    }
  }
}

// A path that can't be opened yields false, but one that opens and then fails to read must yield
// an error, or part of a file could pass for the whole.
TEST_F(KnownHosts, UnreadableFileMidwayIsAnError) {
  // A folder opens but can't be read.
  const auto listed = known_hosts_lists("example.org", 22, server_, dir_.path().string());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "can't read it: Is a directory");
}

// Each check would accept this key if it were plain: the first by its pin, the second by the
// file's listing, and both have accept_unknown_host set.
TEST_F(KnownHosts, CertificateIsRefusedWhateverElseSays) {
  const HostKey certificate = key_from_base64(kCertificateBase64);
  const std::string refusal = "the server presented a certificate; KARVO only checks plain host keys";
  const std::string listed = file("example.org " + certificate.algorithm + " " + base64_of(certificate) + "\n");
  for (const HostCheck& check : {HostCheck{"example.org", 22, missing(), fingerprint(certificate), true},
                                 HostCheck{"example.org", 22, listed, std::nullopt, true}}) {
    EXPECT_EQ(check.decide(certificate), refusal);
  }
  // The same flag and missing file do let the plain key in, so the refusals above come from the
  // certificate alone.
  EXPECT_EQ((HostCheck{"example.org", 22, missing(), std::nullopt, true}.decide(server_)), std::nullopt);
}

TEST(HomeKnownHosts, UnderHomeElseTheAccountsFolder) {
  EXPECT_EQ(karvo_plugin_sftp::home_known_hosts("/home/ana"), "/home/ana/.ssh/known_hosts");
  const std::string account = karvo_plugin_sftp::home_known_hosts(std::nullopt);
  // The account's folder depends on the machine, so only the ending is checked; the relative path
  // covers an account without a folder.
  EXPECT_TRUE(account.ends_with("/.ssh/known_hosts") || account == ".ssh/known_hosts") << account;
  // An empty home is treated like a missing one.
  EXPECT_EQ(karvo_plugin_sftp::home_known_hosts(std::string()), account);
}

}  // namespace
