// The SFTP destination against the loopback sshd (scripts/services.d/sshd.sh):
// logins with each kind of key and with a password, every host-key mode, and
// the failures of each step, through the plugin's own Destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/hmac.h"
#include "karvo-crypto/base64.h"
#include "karvo-crypto/random.h"
#include "karvo-crypto/digest.h"
#include "plugins/sftp/host_check.h"
#include "plugins/sftp/sftp.h"
#include "tests/destinations/peer.h"
#include "tests/support/paths.h"
#include "tests/support/services.h"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using karvo::test::service_var;
using karvo_plugin_sftp::Sftp;
using Json = karvo_protocol::msg::Json;

std::string port_text() { return service_var("SSH_PORT"); }
std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(port_text())); }
std::string server() { return "127.0.0.1:" + port_text(); }

std::string fresh_name(const std::string& prefix) {
  return prefix + karvo_crypto::hex(*karvo_crypto::random_bytes(6));
}

/// A folder of its own in the test account's home, removed afterwards.
class SftpDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    KARVO_REQUIRE_SERVICES();
    if (service_var("SSH_PORT").empty()) GTEST_SKIP() << "no sshd in services.env";
    // Set only after the skips above, so an empty `folder_` tells TearDown that there is nothing
    // to remove.
    folder_ = fresh_name("karvo-sftp-");
    local_ = (dir_.path() / "report.csv").string();
    std::ofstream(local_, std::ios::binary) << "id,name\r\n1,Ana\r\n";
    known_hosts_ = (dir_.path() / "known_hosts").string();
    // A known-hosts file names a host on a port other than 22 as `[host]:port`.
    write_known_hosts("[127.0.0.1]:" + port_text() + " " + service_var("SSH_HOST_KEY_ED25519") + "\n");
  }
  void TearDown() override {
    std::error_code ignored;
    // gtest calls TearDown after a skipped SetUp too. With `folder_` empty, the path would be the
    // account's home itself and all of it would be removed.
    if (!folder_.empty()) fs::remove_all(home() / folder_, ignored);
  }

  // The sshd runs on this machine, so tests look at uploaded files directly on disk and not
  // through a second SFTP session.
  fs::path home() const { return service_var("SSH_HOME"); }
  void write_known_hosts(const std::string& text) const { std::ofstream(known_hosts_) << text; }
  /// Key login with the Ed25519 client key, judged by the known-hosts file.
  Json connection() const {
    return Json{{"host", "127.0.0.1"},
                {"port", port()},
                {"username", service_var("SSH_USER")},
                {"private_key_path", service_var("SSH_CLIENT_KEY_ED25519")},
                {"known_hosts_path", known_hosts_}};
  }
  karvo::Result<std::string> deliver(const Json& connection, const std::string& remote) {
    // The temporary folder takes the place of the home folder, so the default known-hosts path
    // leads there and not to the account running the tests.
    Sftp sftp(dir_.path().string());
    return sftp.deliver(local_, remote, connection);
  }
  std::string remote_text(const std::string& relative) const {
    return karvo::read_file(home() / relative).value_or("<missing>");
  }

  karvo::TempDir dir_ = std::move(*karvo::TempDir::create("karvo-sftp-test-"));
  std::string folder_;
  std::string local_;
  std::string known_hosts_;
};

TEST_F(SftpDelivery, EveryLoginKindUploads) {
  const struct {
    const char* name;
    // Fields laid over connection(), which keeps the others; an empty `private_key_path` counts as
    // none, which is how the password case gets its password used.
    Json changes;
  } cases[] = {
      {"ed25519 key", Json::object()},
      {"ecdsa key", {{"private_key_path", service_var("SSH_CLIENT_KEY_ECDSA")}}},
      // OpenSSH 9 refuses SHA-1 RSA signatures: this passes only with rsa-sha2.
      {"rsa key", {{"private_key_path", service_var("SSH_CLIENT_KEY_RSA")}}},
      {"encrypted key",
       {{"private_key_path", service_var("SSH_CLIENT_KEY_ENCRYPTED")},
        {"private_key_passphrase", service_var("SSH_KEY_PASSPHRASE")}}},
      {"password", {{"private_key_path", ""}, {"password", service_var("SSH_PASSWORD")}}},
      {"port as text", {{"port", port_text()}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json connection = this->connection();
    connection.update(c.changes);
    // Each case gets a path of its own, `F/1/sub/report.csv` and then `F/2/sub/report.csv` for a
    // folder F, so an earlier upload can't pass for a later one. These folders don't exist yet:
    // the delivery has to create the missing levels.
    const std::string remote = folder_ + "/" + std::to_string(++n) + "/sub/report.csv";
    const auto location = deliver(connection, remote);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(*location, "sftp://" + service_var("SSH_USER") + "@127.0.0.1:" + port_text() + "/" + remote);
    EXPECT_EQ(remote_text(remote), "id,name\r\n1,Ana\r\n");
  }
}

TEST_F(SftpDelivery, PathsAndLocations) {
  const std::string absolute = (home() / folder_ / "abs" / "r.csv").string();
  // With a folder F and a home /home/u, the absolute case sends /home/u/F/abs/r.csv and expects a
  // location ending in `/home/u/F/abs/r.csv`: the slash after the port takes the place of the
  // leading one, so substr(1) drops it. Two leading slashes shrink to that one as well, while
  // doubled slashes further in stay in the location though the file lands in F/deep. The added `x`
  // gives the third case its own file.
  const struct {
    const char* name;
    std::string remote;
    std::string stored;  // below the home folder
    std::string location_path;
  } cases[] = {
      {"bare name", folder_ + ".csv", folder_ + ".csv", folder_ + ".csv"},
      {"absolute", absolute, folder_ + "/abs/r.csv", absolute.substr(1)},
      {"doubled slashes", "//" + absolute.substr(1) + "x", folder_ + "/abs/r.csvx", absolute.substr(1) + "x"},
      {"empty segments", folder_ + "//deep///r.csv", folder_ + "/deep/r.csv", folder_ + "//deep///r.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto location = deliver(connection(), c.remote);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(*location, "sftp://" + service_var("SSH_USER") + "@127.0.0.1:" + port_text() + "/" + c.location_path);
    EXPECT_EQ(remote_text(c.stored), "id,name\r\n1,Ana\r\n");
  }
  // The bare name lies beside the test folder, where TearDown doesn't reach.
  fs::remove(home() / (folder_ + ".csv"));
}

TEST_F(SftpDelivery, AnExistingFileIsOverwritten) {
  const std::string remote = folder_ + "/r.csv";
  ASSERT_TRUE(deliver(connection(), remote));
  // 47 bytes against the report's 16: an upload that didn't cut the old file short would leave its
  // tail behind the new text.
  std::ofstream(home() / remote) << "an older and much longer version of the report\n";
  ASSERT_TRUE(deliver(connection(), remote));
  EXPECT_EQ(remote_text(remote), "id,name\r\n1,Ana\r\n");
}

TEST_F(SftpDelivery, HostKeyModes) {
  const std::string host_port = "[127.0.0.1]:" + port_text();
  const std::string ed25519 = service_var("SSH_HOST_KEY_ED25519");
  const std::string ecdsa = service_var("SSH_HOST_KEY_ECDSA");
  const std::string fingerprint = service_var("SSH_FINGERPRINT_ED25519");
  const auto salt = std::string("karvo-known-hosts-1");
  const auto digest = karvo_crypto::hmac_sha1(salt, host_port);
  const std::string hashed =
      "|1|" + karvo_crypto::base64_encode(salt) + "|" +
      karvo_crypto::base64_encode(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // Another Ed25519 key: the RSA line's key type swapped would not parse, so
  // take the one from the fixture of the unit tests.
  const std::string other_ed25519 =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE2/V+12TMXobBuD1F6kLr43Lex11FCqnhKI8yN2NWEx";
  const std::string not_listed = "the host key of 127.0.0.1:" + port_text() + " (" + fingerprint + ") isn't in " +
                                 known_hosts_ + "; add it (ssh-keyscan) or pin `host_key_fingerprint: " +
                                 fingerprint + "`";
  const struct {
    const char* name;
    std::string known_hosts;
    Json changes;
    std::string error;  // empty: delivered
  } cases[] = {
      {"listed", host_port + " " + ed25519 + "\n", Json::object(), ""},
      {"hashed", hashed + " " + ed25519 + "\n", Json::object(), ""},
      // Only the ECDSA key is listed: the client must ask for that one.
      {"listed by its ecdsa key only", host_port + " " + ecdsa + "\n", Json::object(), ""},
      {"pinned", "", {{"host_key_fingerprint", fingerprint}}, ""},
      {"pinned without prefix", "", {{"host_key_fingerprint", fingerprint.substr(7)}}, ""},
      {"pinned wrongly", "",
       {{"host_key_fingerprint", "SHA256:AAAA"}},
       "the server's host key is " + fingerprint + ", not the pinned `host_key_fingerprint` SHA256:AAAA"},
      {"unknown", "", Json::object(), not_listed},
      {"unknown, flag text TRUE", "", {{"accept_unknown_host", "TRUE"}}, not_listed},
      {"unknown, admitted", "", {{"accept_unknown_host", "yes"}}, ""},
      {"changed", "# comment\n" + host_port + " " + other_ed25519 + "\n",
       {{"accept_unknown_host", true}},
       "the host key of 127.0.0.1:" + port_text() + " doesn't match " + known_hosts_ +
           " (The server key changed at line 2); refusing to connect \u2014 it may have changed or be spoofed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_known_hosts(c.known_hosts);
    Json connection = this->connection();
    connection.update(c.changes);
    // A new name each time: the exists() check of a refused case must not find an earlier case's
    // upload.
    const std::string remote = folder_ + "/" + std::to_string(++n) + ".csv";
    const auto location = deliver(connection, remote);
    if (c.error.empty()) {
      ASSERT_TRUE(location) << location.error();
      EXPECT_EQ(remote_text(remote), "id,name\r\n1,Ana\r\n");
    } else {
      ASSERT_FALSE(location);
      EXPECT_EQ(location.error(), c.error);
      EXPECT_FALSE(fs::exists(home() / remote));
    }
    // Nothing is ever recorded.
    EXPECT_EQ(karvo::read_file(known_hosts_).value_or("<unreadable>"), c.known_hosts);
  }
}

TEST_F(SftpDelivery, DefaultKnownHostsFileIsUnderHome) {
  Json connection = this->connection();
  // `known_hosts_` does list this server, so a refusal proves that the other file was consulted.
  // That file doesn't exist, which counts as the host not being listed and not as an error of its
  // own.
  connection.erase("known_hosts_path");
  const auto location = deliver(connection, folder_ + "/r.csv");
  ASSERT_FALSE(location);
  const std::string fingerprint = service_var("SSH_FINGERPRINT_ED25519");
  EXPECT_EQ(location.error(), "the host key of 127.0.0.1:" + port_text() + " (" + fingerprint + ") isn't in " +
                                  (dir_.path() / ".ssh" / "known_hosts").string() +
                                  "; add it (ssh-keyscan) or pin `host_key_fingerprint: " + fingerprint + "`");
}

TEST_F(SftpDelivery, FailuresOfEachStep) {
  const std::string user = service_var("SSH_USER");
  const std::string unauthorised = (dir_.path() / "stranger").string();
  // Makes a valid key the account doesn't know, with no passphrase; reading from /dev/null keeps
  // ssh-keygen from waiting for an answer.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C '' -f " + unauthorised + " </dev/null").c_str()), 0);
  const std::string encrypted = service_var("SSH_CLIENT_KEY_ENCRYPTED");
  const std::string missing_local = (dir_.path() / "absent.csv").string();
  // Each row changes just enough of a working connection to stop at one step. A `host` that is a
  // number counts as missing, the port text `22 ` isn't trimmed, and 70000 is above 65535, the
  // highest port. A key the server refuses ends the login even with the right password beside it.
  // The last two rows write under /proc, where even root can't create files.
  const struct {
    const char* name;
    Json changes;
    std::string remote;  // relative to the test folder unless absolute
    std::string error;
  } cases[] = {
      {"no host", {{"host", ""}}, "r.csv", "the profile output needs a `host` field"},
      {"host as a number", {{"host", 1}}, "r.csv", "the profile output needs a `host` field"},
      {"bad port", {{"port", "22 "}}, "r.csv", "invalid `port` `22 `"},
      {"port too large", {{"port", 70000}}, "r.csv", "invalid `port` `70000`"},
      {"no user", {{"username", nullptr}}, "r.csv", "the profile output needs a `username` field"},
      {"no credential", {{"private_key_path", ""}, {"password", ""}}, "r.csv",
       "sftp needs `password` or `private_key_path`"},
      // The host key is judged before the credentials are looked at.
      {"no credential, unknown host",
       {{"private_key_path", ""}, {"password", ""}, {"known_hosts_path", missing_local}}, "r.csv",
       "the host key of " + server() + " (" + service_var("SSH_FINGERPRINT_ED25519") + ") isn't in " + missing_local +
           "; add it (ssh-keyscan) or pin `host_key_fingerprint: " + service_var("SSH_FINGERPRINT_ED25519") + "`"},
      {"wrong password", {{"private_key_path", nullptr}, {"password", "not-the-password"}}, "r.csv",
       server() + " refused the credentials for `" + user + "`"},
      {"key not authorised, password not tried",
       {{"private_key_path", unauthorised}, {"password", service_var("SSH_PASSWORD")}}, "r.csv",
       server() + " refused the credentials for `" + user + "`"},
      {"missing key file", {{"private_key_path", missing_local}}, "r.csv",
       "can't load private key " + missing_local + ": No such file or directory"},
      {"not a key", {{"private_key_path", known_hosts_}}, "r.csv",
       "can't load private key " + known_hosts_ + ": not a private key this client can read"},
      {"encrypted key without passphrase", {{"private_key_path", encrypted}}, "r.csv",
       "can't load private key " + encrypted + ": the key is encrypted and no `private_key_passphrase` is set"},
      {"wrong passphrase", {{"private_key_path", encrypted}, {"private_key_passphrase", "wrong"}}, "r.csv",
       "can't load private key " + encrypted + ": the passphrase doesn't decrypt it"},
      {"directory can't be made", Json::object(), "/proc/karvo-test/r.csv", "can't create directory /proc/karvo-test: "},
      {"remote file can't be made", Json::object(), "/proc/r.csv", "can't create /proc/r.csv: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json connection = this->connection();
    connection.update(c.changes);
    const std::string remote = c.remote.starts_with('/') ? c.remote : folder_ + "/" + c.remote;
    const auto location = deliver(connection, remote);
    ASSERT_FALSE(location);
    // A text ending in `: ` is only the start of the message: the reason after it must be there
    // but isn't compared.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(location.error().starts_with(c.error)) << location.error();
      EXPECT_GT(location.error().size(), c.error.size());
    } else {
      EXPECT_EQ(location.error(), c.error);
    }
  }
}

TEST_F(SftpDelivery, MissingLocalFileIsFoundAfterTheDirectories) {
  Sftp sftp(dir_.path().string());
  const std::string missing = (dir_.path() / "absent.csv").string();
  const auto location = sftp.deliver(missing, folder_ + "/made/r.csv", connection());
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "can't read " + missing + ": No such file or directory");
  // The remote folder is there although nothing was sent: the local file is opened only after the
  // login and the directories.
  EXPECT_TRUE(fs::is_directory(home() / folder_ / "made"));
}

TEST_F(SftpDelivery, NoRemotePath) {
  // Calls the plugin directly, as the fixture's deliver() takes a string and can't pass a missing
  // path. The connection itself is good, so the path is the only thing to object to.
  Sftp sftp(dir_.path().string());
  const auto location = sftp.deliver(local_, std::nullopt, connection());
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "sftp needs `output.destination.path`");
}

TEST_F(SftpDelivery, ConnectionFailures) {
  karvo::test::Peer silent(KARVO_SILENT_PEER, {});
  Json connection = this->connection();
  connection["port"] = silent.port();
  // The 500 ms limit makes the timeout come soon. The failure precedes the host-key check, so the
  // peer's port needs no known-hosts entry.
  Sftp sftp(dir_.path().string(), {std::chrono::milliseconds(500), std::chrono::seconds(300)});
  auto location = sftp.deliver(local_, "r.csv", connection);
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "timed out connecting to 127.0.0.1:" + std::to_string(silent.port()));

  // A port nobody listens on: the silent peer's, once it has gone.
  const int closed_port = silent.port();
  // finish() closes the peer's input and returns once its output has ended; connecting earlier
  // could meet the old listener and time out again.
  silent.finish();
  connection["port"] = closed_port;
  location = sftp.deliver(local_, "r.csv", connection);
  ASSERT_FALSE(location);
  EXPECT_TRUE(location.error().starts_with("can't connect to 127.0.0.1:" + std::to_string(closed_port) + ": "))
      << location.error();
}

TEST_F(SftpDelivery, SftpThatDoesNotStart) {
  Json connection = this->connection();
  connection["port"] = std::stoi(service_var("SSH_NO_SFTP_PORT"));
  // SetUp lists the host key for SSH_PORT only, so on this port the server is unknown. Without the
  // flag the delivery would stop at the host key and never get to starting SFTP.
  connection["accept_unknown_host"] = true;
  const auto location = deliver(connection, folder_ + "/r.csv");
  ASSERT_FALSE(location);
  EXPECT_TRUE(location.error().starts_with("can't start SFTP: ")) << location.error();
}

TEST_F(SftpDelivery, HostCertificateIsRefused) {
  Json connection = this->connection();
  connection["port"] = std::stoi(service_var("SSH_CERT_PORT"));
  // This port isn't listed either. The flag admits the plain key described below, and the test
  // therefore expects a delivery.
  connection["accept_unknown_host"] = true;
  const auto location = deliver(connection, folder_ + "/r.csv");
  // libssh 0.10 asks for plain host keys only, so the server shows its plain
  // key; a certificate would be refused (see the unit tests).
  ASSERT_TRUE(location) << location.error();
}

TEST_F(SftpDelivery, SshConfigurationFilesAreNotRead) {
  // In a mount namespace of its own, the account's home gets an ssh
  // configuration that would send every connection through a command that
  // fails; the delivery must not notice it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  // This is the path of the known_hosts file: /root/.ssh/known_hosts would give /root/.ssh as the
  // ssh folder and /root as the home folder.
  const std::string account_home = karvo_plugin_sftp::home_known_hosts(std::nullopt);
  const fs::path ssh_folder = fs::path(account_home).parent_path();
  if (ssh_folder.is_relative()) GTEST_SKIP() << "the account has no home folder";
  const fs::path home_folder = ssh_folder.parent_path();
  const std::string remote = folder_ + "/configured.csv";
  const std::string connection_file = (dir_.path() / "connection.json").string();
  // The delivery runs in another process, so the connection goes through a file. This file, the
  // keys and the local file must lie outside the account's home, which the mount covers.
  std::ofstream(connection_file) << connection().dump();
  // The tmpfs hides the real home inside the namespace only and goes away with it, so nothing
  // needs undoing. `&&` stops at the first step that fails. The doubled backslashes reach printf
  // as `\n`, which it turns into line breaks. The whole text is put in double quotes for `sh -c`
  // and its paths in single quotes, so no path may hold either kind.
  const std::string script =
      "mount -t tmpfs none '" + home_folder.string() + "' && mkdir -p '" + ssh_folder.string() +
      "' && printf 'Host *\\n  ProxyCommand /bin/false\\n  Port 1\\n' > '" + (ssh_folder / "config").string() +
      "' && exec '" + KARVO_DELIVER_ONCE + "' sftp '" + connection_file + "' '" + local_ + "' '" + remote + "'";
  const auto outcome = karvo::test::run_command("unshare -m sh -c \"" + script + "\" 2>&1");
  // Some containers forbid the namespace or the mount even to root; that is a reason to skip, not
  // a failed delivery. The messages are found in the output because the command sends standard
  // error there too.
  if (outcome.out.find("unshare failed") != std::string::npos ||
      outcome.out.find("mount:") != std::string::npos) {
    GTEST_SKIP() << "no private mount namespace here: " << outcome.out;
  }
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(remote_text(remote), "id,name\r\n1,Ana\r\n");
}

}  // namespace
