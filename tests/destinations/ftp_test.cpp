// The FTP destination against the loopback vsftpd instances
// (scripts/services.d/vsftpd.sh) and a scripted peer (ftp_peer.py) for
// TLS 1.3-only servers, refused and broken transfers and stalled servers.
// Certificate checks against a trusted authority run end to end, where the
// plugin program gets SSL_CERT_FILE (tests/e2e).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"
#include "karvo-crypto/random.h"
#include "plugins/ftp/ftp.h"
#include "tests/destinations/peer.h"
#include "tests/support/services.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Peer;
using karvo::test::service_var;
using karvo_plugin_ftp::Ftp;
using Json = karvo_protocol::msg::Json;

// Nine bytes for the first line and seven for the second, CR LF included: the 16 in the peer's
// `RECEIVED 16`. The CR LF ends would also show up a transfer that converts line ends.
constexpr const char* kContent = "id,name\r\n1,Ana\r\n";

// Holds a local file to send and a random remote folder, and reads results straight from the
// server's disk under FTP_HOME instead of fetching them over FTP. The scripted-peer tests derive
// from it, so they are skipped along with the others when the services are absent.
class FtpDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    KARVO_REQUIRE_SERVICES();
    if (service_var("FTP_PORT").empty()) GTEST_SKIP() << "no vsftpd in services.env";
    folder_ = "karvo-ftp-" + karvo_crypto::hex(*karvo_crypto::random_bytes(6));
    local_ = (dir_.path() / "report.csv").string();
    std::ofstream(local_, std::ios::binary) << kContent;
  }
  void TearDown() override {
    std::error_code ignored;
    // An empty `folder_`, as after a skipped SetUp, would make this path the whole FTP home, so
    // nothing is removed then.
    if (!folder_.empty()) fs::remove_all(home() / folder_, ignored);
  }

  fs::path home() const { return service_var("FTP_HOME"); }
  std::string certificate(const std::string& name) const {
    // The test certificates and keys lie in the same folder as the authority's file.
    return (fs::path(service_var("FTP_CA_FILE")).parent_path() / name).string();
  }
  // A connection that works as it stands. Tests change single fields of a copy, so a failure can
  // be traced to the field that was changed.
  Json connection(const std::string& port_key = "FTP_PORT") const {
    return Json{{"host", "127.0.0.1"},
                {"port", std::stoi(service_var(port_key))},
                {"username", service_var("FTP_USER")},
                {"password", service_var("FTP_PASSWORD")}};
  }
  std::string remote_text(const std::string& relative) const {
    return karvo::read_file(home() / relative).value_or("<missing>");
  }
  karvo::Result<std::string> deliver(const Json& connection, const std::string& remote,
                                     karvo_plugin_ftp::Limits limits = {}) {
    // A new `Ftp` for each call, so nothing carries over from one delivery to the next.
    Ftp ftp(limits);
    return ftp.deliver(local_, remote, connection);
  }

  karvo::TempDir dir_ = std::move(*karvo::TempDir::create("karvo-ftp-test-"));
  std::string folder_;
  std::string local_;
};

TEST_F(FtpDelivery, PlainAndExplicitTlsPassiveAndActive) {
  // `passive` and `tls_accept_invalid_certs` appear both as text and as JSON booleans, since the
  // plugin has to take either. The TLS rows accept invalid certificates because the authority
  // isn't trusted in this process.
  const struct {
    const char* name;
    const char* port_key;
    Json changes;
  } cases[] = {
      {"plain passive", "FTP_PORT", Json::object()},
      {"plain active", "FTP_PORT", {{"passive", "no"}}},
      {"plain passive as text", "FTP_PORT", {{"passive", "yes"}}},
      {"tls passive", "FTPS_PORT", {{"tls", "explicit"}, {"tls_accept_invalid_certs", "yes"}}},
      {"tls active", "FTPS_PORT", {{"tls", "explicit"}, {"tls_accept_invalid_certs", true}, {"passive", false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `this->` is needed because the new variable already hides the method of the same name inside
    // its own initialiser.
    Json connection = this->connection(c.port_key);
    connection.update(c.changes);
    // At least two levels of this path are new in each case, so the delivery has to create nested
    // directories.
    const std::string remote = folder_ + "/" + std::to_string(++n) + "/deep/report.csv";
    const auto location = deliver(connection, remote);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(*location, "ftp://" + service_var("FTP_USER") + "@127.0.0.1:" + service_var(c.port_key) + "/" + remote);
    EXPECT_EQ(remote_text(remote), kContent);
  }
}

TEST_F(FtpDelivery, PathsAndOverwrites) {
  const std::string absolute = (home() / folder_ / "abs" / "r.csv").string();
  // `stored` is where the file ends up under the FTP home, `location_path` what the returned
  // location shows. Empty segments vanish from the first but stay in the second: `a//x///r.csv` is
  // stored as `a/x/r.csv`. The rows depend on their order, as the last one writes over the file
  // stored by the one before.
  const struct {
    // For an absolute path the leading slash is cut from the expected text because the location
    // already has one after the port: `/srv/r.csv` gives `...:21/srv/r.csv`.
    const char* name;
    std::string remote;
    std::string stored;
    std::string location_path;
  } cases[] = {
      {"bare name", folder_ + ".csv", folder_ + ".csv", folder_ + ".csv"},
      {"absolute", absolute, folder_ + "/abs/r.csv", absolute.substr(1)},
      {"empty segments", folder_ + "//x///r.csv", folder_ + "/x/r.csv", folder_ + "//x///r.csv"},
      {"again, overwritten", folder_ + "/x/r.csv", folder_ + "/x/r.csv", folder_ + "/x/r.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto location = deliver(connection(), c.remote);
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(*location, "ftp://" + service_var("FTP_USER") + "@127.0.0.1:" + service_var("FTP_PORT") + "/" +
                             c.location_path);
    EXPECT_EQ(remote_text(c.stored), kContent);
  }
  // This file lies beside `folder_` and not in it, so TearDown wouldn't remove it.
  fs::remove(home() / (folder_ + ".csv"));
}

TEST_F(FtpDelivery, FailuresBeforeTheTransfer) {
  const std::string server = "127.0.0.1:" + service_var("FTP_PORT");
  const std::string user = service_var("FTP_USER");
  const std::string tls_server = "127.0.0.1:" + service_var("FTPS_PORT");
  // The rows go from fields that are refused by their value, through name lookup, TLS and login,
  // to a directory the server can't create. Line breaks matter because FTP ends a command at one:
  // `ana\r\nDELE x` as a user name would reach the server as two commands.
  const struct {
    const char* name;
    const char* port_key;
    Json changes;
    std::string remote;
    std::string error;  // ends in ": " when only the start is fixed
  } cases[] = {
      {"no host", "FTP_PORT", {{"host", ""}}, "r.csv", "the profile output needs a `host` field"},
      {"no user", "FTP_PORT", {{"username", nullptr}}, "r.csv", "the profile output needs a `username` field"},
      {"port too large", "FTP_PORT", {{"port", 70000}}, "r.csv", "invalid `port` `70000`"},
      {"port text", "FTP_PORT", {{"port", "abc"}}, "r.csv", "invalid `port` `abc`"},
      {"line break in user", "FTP_PORT", {{"username", "ana\r\nDELE x"}}, "r.csv",
       "`username` holds a line break, which FTP would read as a new command"},
      {"line break in password", "FTP_PORT", {{"password", "pw\nSITE x"}}, "r.csv",
       "`password` holds a line break, which FTP would read as a new command"},
      {"line break in path", "FTP_PORT", Json::object(), "a\r\nDELE b",
       "the remote path holds a line break, which FTP would read as a new command"},
      {"unresolvable", "FTP_PORT", {{"host", "no-such-host.invalid"}}, "r.csv", "can't resolve no-such-host.invalid: "},
      {"unknown tls", "FTP_PORT", {{"tls", "implicit"}}, "r.csv", "unknown `tls` `implicit` (none or explicit)"},
      {"tls name in upper case", "FTP_PORT", {{"tls", "EXPLICIT"}}, "r.csv", "unknown `tls` `EXPLICIT` (none or explicit)"},
      {"wrong password", "FTP_PORT", {{"password", "wrong"}}, "r.csv",
       server + " refused the credentials for `" + user + "`: 530 Login incorrect."},
      {"no password", "FTP_PORT", {{"password", ""}}, "r.csv",
       server + " refused the credentials for `" + user + "`: 530 Login incorrect."},
      // vsftpd requires TLS for logins there.
      {"plain login refused by a TLS server", "FTPS_PORT", Json::object(), "r.csv",
       tls_server + " refused the credentials for `" + user + "`: 530 Non-anonymous sessions must use encryption."},
      {"untrusted certificate", "FTPS_PORT", {{"tls", "explicit"}}, "r.csv",
       tls_server + " didn't accept explicit FTPS (AUTH TLS): certificate verify failed: "},
      {"explicit tls on a plain server", "FTP_PORT", {{"tls", "explicit"}}, "r.csv",
       server + " didn't accept explicit FTPS (AUTH TLS): "},
      {"directory can't be made", "FTP_PORT", Json::object(), "/proc/karvo/r.csv", "can't create directory `karvo`: 550 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json connection = this->connection(c.port_key);
    // `update` replaces or adds fields. A `nullptr` sets the field to null and doesn't remove it,
    // so the `no user` row tests a null value.
    connection.update(c.changes);
    // Relative paths go below the random folder. An absolute one is kept, since the last row needs
    // /proc, where no directory can be created.
    const std::string remote = c.remote.starts_with('/') ? c.remote : folder_ + "/" + c.remote;
    // The path with the line break is passed without the folder in front, exactly as the row has
    // it.
    const auto location = deliver(connection, c.remote == "a\r\nDELE b" ? c.remote : remote);
    ASSERT_FALSE(location);
    // What follows such an ending comes from the system, the TLS library or the server and can
    // differ between machines. The size check still demands that some reason is given.
    if (c.error.ends_with(": ") || c.error.ends_with("550 ")) {
      EXPECT_TRUE(location.error().starts_with(c.error)) << location.error();
      EXPECT_GT(location.error().size(), c.error.size());
    } else {
      EXPECT_EQ(location.error(), c.error);
    }
  }
}

TEST_F(FtpDelivery, NoRemotePathAndNoServer) {
  Ftp ftp;
  // No path at all, as opposed to an empty one; the connection is valid, so the path is what the
  // error has to be about.
  auto location = ftp.deliver(local_, std::nullopt, connection());
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "ftp needs `output.destination.path`");

  // Starting a peer and ending it again yields a port number that was just free, with nobody
  // listening there any more. The connection is then refused at once and doesn't have to run into
  // a time limit.
  Peer gone(KARVO_SILENT_PEER, {});
  const int port = gone.port();
  gone.finish();
  Json connection = this->connection();
  connection["port"] = port;
  location = ftp.deliver(local_, "r.csv", connection);
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "can't connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST_F(FtpDelivery, MissingLocalFileIsFoundAfterTheDirectories) {
  Ftp ftp;
  const std::string missing = (dir_.path() / "absent.csv").string();
  const auto location = ftp.deliver(missing, folder_ + "/made/r.csv", connection());
  ASSERT_FALSE(location);
  EXPECT_EQ(location.error(), "can't read " + missing + ": No such file or directory");
  // The directory is there although the delivery failed, which shows the order: remote directories
  // are made first, then the local file is opened.
  EXPECT_TRUE(fs::is_directory(home() / folder_ / "made"));
}

/// The scripted peer's commands, one per line, after the delivery.
struct PeerRun {
  karvo::Result<std::string> location;
  std::string commands;
};

// Runs a delivery against a scripted server whose first argument picks how it behaves, and returns
// the commands it saw along with the result. That lets tests check the exact conversation and
// faults that vsftpd wouldn't produce on request.
class FtpPeer : public FtpDelivery {
 protected:
  PeerRun run(const std::string& behaviour, Json changes, karvo_plugin_ftp::Limits limits = {}) {
    Peer peer(KARVO_FTP_PEER, {behaviour, certificate("loopback.pem"), certificate("loopback.key")});
    // The `ipv6` behaviour is reached through `::1`; the others use the IPv4 loopback.
    Json connection{{"host", behaviour == "ipv6" ? "::1" : "127.0.0.1"},
                    {"port", peer.port()},
                    {"username", "ana"},
                    {"password", "secret"}};
    connection.update(changes);
    auto location = deliver(connection, "out/r.csv", limits);
    // `finish()` comes after the delivery has returned, so the log it hands back covers the whole
    // conversation.
    return {std::move(location), peer.finish()};
  }
};

TEST_F(FtpPeer, TlsOneThreeOnlyOnTheSecondConnection) {
  const auto outcome = run("tls13", {{"tls", "explicit"}, {"tls_accept_invalid_certs", "1"}});
  ASSERT_TRUE(outcome.location) << outcome.location.error() << outcome.commands;
  // The failed handshake uses up the first connection, so `AUTH TLS` appears again on a second
  // one, and the login is sent only after that. `PBSZ 0` and `PROT P` have to precede the
  // transfer, as they turn on encryption for the data connection. The path `out/r.csv` is split
  // into `CWD out` and `STOR r.csv`.
  EXPECT_EQ(outcome.commands,
            "AUTH TLS\nHANDSHAKE FAILED SSLError\nAUTH TLS\nUSER ana\nPASS\nPBSZ 0\nPROT P\nTYPE I\nCWD out\nPASV\n"
            "STOR r.csv\nRECEIVED 16\nQUIT\n");
}

TEST_F(FtpPeer, TransfersThatFail) {
  // What counts is whether data had begun to flow. A 553 before that leaves any earlier file
  // untouched, so sending DELE would destroy a good copy. After a 451 in mid-transfer the remote
  // file is partial and DELE is expected; if that is refused too, the error has to say that the
  // file may remain.
  const struct {
    const char* name;
    const char* behaviour;
    std::string error;
    bool sends_dele;
  } cases[] = {
      {"refused up front: a good earlier copy stays", "refuse-stor",
       "upload to out/r.csv failed: 553 Could not create file. (the server refused it before any data was sent; "
       "nothing was removed)",
       false},
      {"broken off, removed", "fail-mid",
       "upload to out/r.csv failed: 451 Failure writing to local file. (the partial remote file was removed)", true},
      {"broken off, removal refused", "fail-mid-no-dele",
       "upload to out/r.csv failed: 451 Failure writing to local file. (the partial remote file may be left on the "
       "server)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(c.behaviour, Json::object());
    ASSERT_FALSE(outcome.location);
    EXPECT_EQ(outcome.location.error(), c.error);
    // Compares in both directions: a DELE that is missing fails the test, and so does one that
    // shouldn't have been sent.
    EXPECT_EQ(outcome.commands.find("DELE r.csv") != std::string::npos, c.sends_dele) << outcome.commands;
  }
}

TEST_F(FtpPeer, PassiveRepliesNameNoOtherHost) {
  // The peer names 10.0.0.1 in its PASV reply; following it would fail.
  const auto outcome = run("ok", Json::object());
  ASSERT_TRUE(outcome.location) << outcome.location.error();
  EXPECT_TRUE(outcome.location->starts_with("ftp://ana@127.0.0.1:")) << *outcome.location;
  EXPECT_TRUE(outcome.location->ends_with("/out/r.csv")) << *outcome.location;
  // All 16 bytes arriving shows that the data connection went to the host of the control
  // connection, with just the port taken from the reply.
  EXPECT_NE(outcome.commands.find("RECEIVED 16\n"), std::string::npos) << outcome.commands;
}

TEST_F(FtpPeer, IpvSixUsesExtendedPassiveMode) {
  const auto outcome = run("ipv6", Json::object());
  // No result and no commands means the peer wasn't reached at all, so the test is skipped. Once a
  // command has arrived, a failure counts as one.
  if (!outcome.location && outcome.commands.empty()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(outcome.location) << outcome.location.error() << outcome.commands;
  // A PASV reply has room for an IPv4 address only, while EPSV returns just a port, so EPSV has to
  // come directly before STOR here.
  EXPECT_NE(outcome.commands.find("EPSV\nSTOR r.csv\nRECEIVED 16\n"), std::string::npos) << outcome.commands;
}

TEST_F(FtpPeer, StalledServerFailsAfterTheIdleLimit) {
  // The 300 ms limit ends the wait long before the 30 s one. The message counts whole seconds, so
  // 300 ms is reported as `0 seconds`.
  const auto outcome = run("stall", Json::object(), {std::chrono::seconds(30), std::chrono::milliseconds(300)});
  ASSERT_FALSE(outcome.location);
  EXPECT_EQ(outcome.location.error(), "the connection made no progress for 0 seconds");
}

}  // namespace
