// The libssh side of an SFTP delivery: one SSH connection with the user's and
// the system's ssh configuration left out (they could send us to another host
// or judge the key by other rules), its host key, logins, and an SFTP session
// on a channel. Failures are libssh's own error texts; the delivery words them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "plugins/sftp/host_check.h"

struct ssh_key_struct;

namespace karvo_plugin_sftp {

/// How a connection attempt ended when it didn't connect.
struct ConnectFailure {
  bool timed_out = false;
  std::string reason;
};

enum class Login { Accepted, Refused };

struct PrivateKeyDeleter {
  void operator()(ssh_key_struct* key) const;
};
using PrivateKey = std::unique_ptr<ssh_key_struct, PrivateKeyDeleter>;

/// An OpenSSH private key file, decrypted with the passphrase when given; the
/// reason in words when it can't be read or decrypted.
karvo::Result<PrivateKey> load_private_key(const std::string& path,
                                           const std::optional<std::string>& passphrase);

class SshClient {
 public:
  /// Connects to host and port within `limit`; `known_hosts` only steers which
  /// host-key algorithms are preferred (the decision is HostCheck's).
  static karvo::Result<SshClient, ConnectFailure> connect(const std::string& host, std::uint16_t port,
                                                          const std::string& username,
                                                          const std::string& known_hosts,
                                                          std::chrono::milliseconds limit);
  SshClient(SshClient&&) noexcept;
  SshClient& operator=(SshClient&&) noexcept;
  /// Ends SFTP and disconnects.
  ~SshClient();

  int socket_fd() const;
  karvo::Result<HostKey> host_key() const;
  /// Refused is the server's no; an error is a failure of the connection.
  karvo::Result<Login> login_with_key(const std::string& username, const PrivateKey& key);
  karvo::Result<Login> login_with_password(const std::string& username, const std::string& password);
  /// Opens a session channel and requests the "sftp" subsystem on it.
  karvo::Result<void> open_sftp_channel();
  karvo::Result<void> start_sftp();
  /// True only when the path's attributes could be read.
  bool exists(const std::string& path);
  karvo::Result<void> make_directory(const std::string& path);
  karvo::Result<void> open_for_writing(const std::string& path);
  karvo::Result<void> write(const char* bytes, std::size_t count);
  karvo::Result<void> close_file();
  /// The last error of the connection, for failures reported elsewhere.
  std::string error() const;

 private:
  struct State;
  explicit SshClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace karvo_plugin_sftp
