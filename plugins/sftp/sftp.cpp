#include "plugins/sftp/sftp.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "karvo-base/unique_fd.h"
#include "karvo-protocol/plugin/connection_port.h"
#include "karvo-protocol/plugin/connection_values.h"
#include "plugins/sftp/host_check.h"
#include "plugins/sftp/idle_limit.h"
#include "plugins/sftp/ssh_client.h"

namespace karvo_plugin_sftp {

namespace {

using karvo_protocol::msg::ConnectionField;
using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_bool;
using karvo_protocol::plugin::conn_port;
using karvo_protocol::plugin::conn_required;
using karvo_protocol::plugin::conn_str;

constexpr std::uint16_t kDefaultPort = 22;
constexpr std::size_t kCopyBufferBytes = 8192;

/// One delivery after the host key was accepted: every step reports progress
/// to the idle limit, and a failure after the limit struck says so.
class Upload {
 public:
  Upload(SshClient& client, IdleLimit& idle, std::chrono::milliseconds limit)
      : client_(client), idle_(idle), limit_(limit) {}

  // Once the limit has struck, client errors follow from the shut-down socket, so the limit is
  // named instead. Seconds are cut off, not rounded: 1500 ms reads as 1.
  std::string failure(const std::string& client_error) const {
    if (!idle_.expired()) return client_error;
    return fmt::format("the connection made no progress for {} seconds",
                       std::chrono::duration_cast<std::chrono::seconds>(limit_).count());
  }

  karvo::Result<void> login(const std::string& host, std::uint16_t port, const std::string& username,
                            const Json& connection) {
    karvo::Result<Login> outcome = Login::Refused;
    // A key path wins when both it and a password are set; the password isn't tried as a fallback.
    if (const auto key_path = conn_str(connection, "private_key_path")) {
      auto key = load_private_key(*key_path, conn_str(connection, "private_key_passphrase"));
      if (!key) return karvo::fail(fmt::format("can't load private key {}: {}", *key_path, key.error()));
      outcome = client_.login_with_key(username, *key);
    } else if (const auto password = conn_str(connection, "password")) {
      outcome = client_.login_with_password(username, *password);
    } else {
      return karvo::fail(std::string("sftp needs `password` or `private_key_path`"));
    }
    // Can come before the checks: progress() moves the deadline but doesn't clear the expired
    // flag, so failure() can still name the limit.
    idle_.progress();
    if (!outcome) return karvo::fail(failure(outcome.error()));
    if (*outcome == Login::Refused) {
      return karvo::fail(fmt::format("{}:{} refused the credentials for `{}`", host, port, username));
    }
    return {};
  }

  karvo::Result<void> start() {
    if (auto opened = client_.open_sftp_channel(); !opened) return karvo::fail(failure(opened.error()));
    idle_.progress();
    if (auto started = client_.start_sftp(); !started) {
      return karvo::fail(fmt::format("can't start SFTP: {}", failure(started.error())));
    }
    idle_.progress();
    return {};
  }

  // Goes from the outermost folder inwards, since a folder can only be made inside one that
  // exists. For "a/b/f.txt" it checks and, where needed, makes "a", then "a/b".
  karvo::Result<void> make_parents(const std::string& remote_path) {
    for (const std::string& directory : parent_directories(remote_path)) {
      const bool present = client_.exists(directory);
      // Progress after each request gives a deep path a fresh limit for the next one.
      idle_.progress();
      if (present) continue;
      auto made = client_.make_directory(directory);
      idle_.progress();
      if (!made) {
        return karvo::fail(fmt::format("can't create directory {}: {}", directory, failure(made.error())));
      }
    }
    return {};
  }

  karvo::Result<void> send(const std::string& local_path, const std::string& remote_path) {
    // Opened before the remote file, so an unreadable local file doesn't create anything at the
    // remote path.
    const karvo::UniqueFd local(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!local.is_open()) return karvo::fail(fmt::format("can't read {}: {}", local_path, std::strerror(errno)));
    if (auto opened = client_.open_for_writing(remote_path); !opened) {
      return karvo::fail(fmt::format("can't create {}: {}", remote_path, failure(opened.error())));
    }
    idle_.progress();
    char buffer[kCopyBufferBytes];
    while (true) {
      const ssize_t got = ::read(local.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // Local read errors aren't passed through failure(): they say nothing about the connection.
      if (got < 0) return karvo::fail(fmt::format("upload to {} failed: {}", remote_path, std::strerror(errno)));
      if (got == 0) break;
      // Blocks are at most 8192 bytes: a 20000-byte file goes as 8192, 8192 and 3616, with
      // progress after each, so the limit bounds one block and not the whole upload.
      if (auto written = client_.write(buffer, static_cast<std::size_t>(got)); !written) {
        return karvo::fail(fmt::format("upload to {} failed: {}", remote_path, failure(written.error())));
      }
      idle_.progress();
    }
    // Closing can still report an error, and the upload only counts as done once it succeeds.
    if (auto closed = client_.close_file(); !closed) {
      return karvo::fail(fmt::format("upload to {} failed: {}", remote_path, failure(closed.error())));
    }
    return {};
  }

 private:
  SshClient& client_;
  IdleLimit& idle_;
  std::chrono::milliseconds limit_;
};

}  // namespace

Sftp::Sftp(std::optional<std::string> home, Limits limits) : home_(std::move(home)), limits_(limits) {}

std::vector<ConnectionField> Sftp::connection_fields() const {
  auto port = ConnectionField::make("port", "port", false, false);
  port.default_value = Json(kDefaultPort);
  return {ConnectionField::make("host", "SFTP server", true, false),
          std::move(port),
          ConnectionField::make("username", "user name", true, false),
          ConnectionField::make("password", "password (or set private_key_path)", false, true),
          ConnectionField::make("private_key_path", "private key file (instead of a password)",
                                false, false),
          ConnectionField::make(
              "host_key_fingerprint",
              "pinned host key, SHA256:... (otherwise ~/.ssh/known_hosts is used)", false, false)};
}

karvo::Result<std::string> Sftp::deliver(const std::string& local_path,
                                         const std::optional<std::string>& remote_path,
                                         const Json& connection) {
  // Missing or bad settings end the delivery in these checks, before a connection is made.
  if (!remote_path) return karvo::fail(std::string("sftp needs `output.destination.path`"));
  auto host = conn_required(connection, "host");
  if (!host) return karvo::fail(std::move(host).error());
  auto port = conn_port(connection, "port", kDefaultPort);
  if (!port) return karvo::fail(std::move(port).error());
  auto username = conn_required(connection, "username");
  if (!username) return karvo::fail(std::move(username).error());
  // A known_hosts_path in the connection replaces the default under the home folder;
  // accept_unknown_host is off unless set.
  const HostCheck check{*host, *port, conn_str(connection, "known_hosts_path").value_or(home_known_hosts(home_)),
                        conn_str(connection, "host_key_fingerprint"),
                        conn_bool(connection, "accept_unknown_host").value_or(false)};

  auto client = SshClient::connect(*host, *port, *username, check.known_hosts_path, limits_.connect);
  if (!client) {
    if (client.error().timed_out) return karvo::fail(fmt::format("timed out connecting to {}:{}", *host, *port));
    return karvo::fail(fmt::format("can't connect to {}:{}: {}", *host, *port, client.error().reason));
  }
  // Decided before any credential is sent, so a refused server never sees one.
  auto key = client->host_key();
  if (!key) return karvo::fail(fmt::format("can't connect to {}:{}: {}", *host, *port, key.error()));
  if (auto refusal = check.decide(*key)) return karvo::fail(std::move(*refusal));

  // Connecting has its own limit, so the idle timer starts only now. Declared after `client`, it's
  // destroyed first, and its thread is joined before the client goes away.
  IdleLimit idle(client->socket_fd(), limits_.idle);
  Upload upload(*client, idle, limits_.idle);
  if (auto done = upload.login(*host, *port, *username, connection); !done) return karvo::fail(done.error());
  if (auto done = upload.start(); !done) return karvo::fail(done.error());
  if (auto done = upload.make_parents(*remote_path); !done) return karvo::fail(done.error());
  if (auto done = upload.send(local_path, *remote_path); !done) return karvo::fail(done.error());
  return location(*username, *host, *port, *remote_path);
}

// Leading slashes are dropped so the format's own slash isn't doubled: "/out/a.txt" and
// "out/a.txt" both end in "/out/a.txt". A path of slashes alone leaves an empty one.
std::string location(const std::string& username, const std::string& host, std::uint16_t port,
                     const std::string& remote_path) {
  const std::size_t start = remote_path.find_first_not_of('/');
  const std::string path = start == std::string::npos ? std::string() : remote_path.substr(start);
  return fmt::format("sftp://{}@{}:{}/{}", username, host, port, path);
}

// Folders above the file, outermost first: "/a//b/f.txt" gives "/a" and "/a/b", while "f.txt"
// gives none.
std::vector<std::string> parent_directories(const std::string& remote_path) {
  std::vector<std::string> directories;
  std::string directory;
  std::size_t start = 0;
  for (std::size_t position = 0;; ++position) {
    const std::size_t end = remote_path.find('/', start);
    // The last part is the file name.
    if (end == std::string::npos) return directories;
    const std::string part = remote_path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      // An empty first part means the path starts with '/'; later empty parts come from doubled
      // slashes and are skipped.
      if (position == 0) directory = "/";
      continue;
    }
    // The root already ends in '/', so "/" and "a" join to "/a", not "//a".
    if (!directory.empty() && directory.back() != '/') directory += '/';
    directory += part;
    directories.push_back(directory);
  }
}

}  // namespace karvo_plugin_sftp
