/*
 * Runs one SSH connection through libssh and an SFTP session on top of it, with one remote file
 * open at a time. The handshake runs nonblocking against a deadline, then the session turns
 * blocking, so later calls wait for the server's answer. One State holds the handles, filled step
 * by step: connect, a login, open_sftp_channel, start_sftp, then the path and file calls. Later
 * steps use the handles of earlier ones without checking for them, so callers have to keep that
 * order and stop at the first failed step.
 */
#include "plugins/sftp/ssh_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <poll.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "karvo-base/read_file.h"

namespace karvo_plugin_sftp {

namespace {

// Between two nonblocking steps of the handshake; short enough that the TCP
// connect, which poll can't see through POLLIN, adds little.
constexpr std::chrono::milliseconds kHandshakeStep{20};
// libssh hands these modes to the server, which then applies its umask: the
// same result as sending no attributes.
constexpr mode_t kDirectoryMode = 0777;
constexpr mode_t kFileMode = 0666;

// Disconnects before freeing, so the server hears that the session ends. Sessions that never
// finished connecting come through here too, because connect returns early on failure.
struct SessionDeleter {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct ChannelDeleter {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
struct SftpDeleter {
  // Also frees the channel it runs on.
  void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
// Closes a file that a failed delivery left open. The result of the close is lost here, which is
// why a finished file goes through close_file.
struct FileDeleter {
  void operator()(sftp_file file) const { sftp_close(file); }
};

struct KeyTypeRelease {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};

// libssh calls this when a key is encrypted and no passphrase was passed in. It notes the request
// in the bool behind `asked` and returns -1, so the import fails instead of waiting for input.
int refuse_passphrase(const char*, char*, size_t, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

/// Tries the file once; `asked` tells whether libssh wanted a passphrase.
PrivateKey import_key(const std::string& text, const char* passphrase, bool& asked) {
  ssh_key raw = nullptr;
  // Cleared on each try, because load_private_key passes the same flag twice and reads it after
  // the second.
  asked = false;
  if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, refuse_passphrase, &asked, &raw) != SSH_OK) {
    return nullptr;
  }
  return PrivateKey(raw);
}

// Callers build a std::string from the result, which must not be null. An empty text gets the
// fallback too, so a failure is never reported without words.
const char* text_or(const char* text, const char* fallback) {
  return text != nullptr && *text != '\0' ? text : fallback;
}

}  // namespace

void PrivateKeyDeleter::operator()(ssh_key_struct* key) const { ssh_key_free(key); }

karvo::Result<PrivateKey> load_private_key(const std::string& path,
                                           const std::optional<std::string>& passphrase) {
  auto text = karvo::read_file(path);
  if (!text) return karvo::fail(std::move(text).error());
  bool asked = false;
  auto key = import_key(*text, passphrase ? passphrase->c_str() : nullptr, asked);
  if (key) return key;
  if (!passphrase) {
    if (asked) return karvo::fail(std::string("the key is encrypted and no `private_key_passphrase` is set"));
    return karvo::fail(std::string("not a private key this client can read"));
  }
  // With a passphrase given, libssh has no reason to ask, so the first failure can't tell a wrong
  // passphrase from an unreadable file. A second try without one can: an encrypted key sets
  // `asked`, anything else leaves it false.
  import_key(*text, nullptr, asked);
  if (asked) return karvo::fail(std::string("the passphrase doesn't decrypt it"));
  return karvo::fail(std::string("not a private key this client can read"));
}

// Sits behind one pointer, so moving an SshClient moves the handles together, and assigning over
// one tears the old connection down through ~State.
struct SshClient::State {
  std::unique_ptr<ssh_session_struct, SessionDeleter> session;
  std::unique_ptr<ssh_channel_struct, ChannelDeleter> channel;
  std::unique_ptr<sftp_session_struct, SftpDeleter> sftp;
  std::unique_ptr<sftp_file_struct, FileDeleter> file;

  ~State() {
    // Children before their parents.
    file.reset();
    sftp.reset();
    channel.reset();
    session.reset();
  }
};

SshClient::SshClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because destroying or replacing the unique_ptr needs the
// complete State.
SshClient::SshClient(SshClient&&) noexcept = default;
SshClient& SshClient::operator=(SshClient&&) noexcept = default;
SshClient::~SshClient() = default;

karvo::Result<SshClient, ConnectFailure> SshClient::connect(const std::string& host, std::uint16_t port,
                                                            const std::string& username,
                                                            const std::string& known_hosts,
                                                            std::chrono::milliseconds limit) {
  // One deadline for all rounds of the loop below; a server that answers in small steps can't
  // restart the clock.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto state = std::make_unique<State>();
  state->session.reset(ssh_new());
  ssh_session session = state->session.get();
  if (session == nullptr) return karvo::unexpected(ConnectFailure{false, "out of memory"});
  const bool process_config = false;
  // libssh reads this option through an unsigned int pointer, so the address of the 16-bit `port`
  // wouldn't do.
  const unsigned int port_number = port;
  const int verbosity = SSH_LOG_NOLOG;
  // Every 8 KiB write waits for the server's answer: Nagle's delay would add
  // to each round trip.
  const int no_delay = 1;
  // The user's and the system's ssh configuration stay out: a Host block there
  // could change the address, the port or the known-hosts files.
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &port_number) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, username.c_str()) != SSH_OK ||
      // Only to prefer the host-key algorithms the file lists for this host, as
      // OpenSSH does; libssh never writes to it unless asked.
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.c_str()) != SSH_OK) {
    return karvo::unexpected(ConnectFailure{false, text_or(ssh_get_error(session), "invalid settings")});
  }
  // Makes ssh_connect return SSH_AGAIN instead of waiting, which lets the loop look at the clock
  // between steps.
  ssh_set_blocking(session, 0);
  while (true) {
    const int rc = ssh_connect(session);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) {
      return karvo::unexpected(ConnectFailure{false, text_or(ssh_get_error(session), "connection failed")});
    }
    const auto now = std::chrono::steady_clock::now();
    // The reason stays empty on a timeout, so callers have to look at `timed_out` first.
    if (now >= deadline) return karvo::unexpected(ConnectFailure{true, ""});
    const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                               kHandshakeStep);
    // Without a socket yet, poll gets no descriptor and just sleeps. The cast above rounds down,
    // so 1 ms is added: with 0.4 ms left the wait is 1 ms, where a timeout of 0 would spin until
    // the deadline.
    pollfd watched{ssh_get_fd(session), POLLIN, 0};
    ::poll(watched.fd >= 0 ? &watched : nullptr, watched.fd >= 0 ? 1 : 0, static_cast<int>(wait.count()) + 1);
  }
  // The later calls need blocking mode: they take anything but SSH_OK for a failure, and
  // login_outcome would read an "again" answer as Refused.
  ssh_set_blocking(session, 1);
  return SshClient(std::move(state));
}

int SshClient::socket_fd() const { return ssh_get_fd(state_->session.get()); }

std::string SshClient::error() const {
  return text_or(ssh_get_error(state_->session.get()), "the SSH connection failed");
}

karvo::Result<HostKey> SshClient::host_key() const {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(state_->session.get(), &raw) != SSH_OK) return karvo::fail(error());
  const std::unique_ptr<ssh_key_struct, KeyTypeRelease> key(raw);
  const auto blob = export_blob(key.get());
  if (!blob) return karvo::fail(std::string("the server's host key can't be read"));
  return parse_public_key(*blob);
}

namespace {

// Only SSH_AUTH_ERROR means the connection failed. Denied comes out as Refused, and so does a
// partial success, where the server still wants another method.
karvo::Result<Login> login_outcome(int rc, const std::string& error) {
  if (rc == SSH_AUTH_SUCCESS) return Login::Accepted;
  if (rc == SSH_AUTH_ERROR) return karvo::fail(error);
  return Login::Refused;
}

}  // namespace

karvo::Result<Login> SshClient::login_with_key(const std::string& username, const PrivateKey& key) {
  // libssh signs RSA with the best hash the server names in server-sig-algs.
  const int rc = ssh_userauth_publickey(state_->session.get(), username.c_str(), key.get());
  return login_outcome(rc, error());
}

karvo::Result<Login> SshClient::login_with_password(const std::string& username, const std::string& password) {
  const int rc = ssh_userauth_password(state_->session.get(), username.c_str(), password.c_str());
  return login_outcome(rc, error());
}

karvo::Result<void> SshClient::open_sftp_channel() {
  // Stored before it is opened, so State frees it when a later step fails.
  state_->channel.reset(ssh_channel_new(state_->session.get()));
  if (!state_->channel) return karvo::fail(error());
  if (ssh_channel_open_session(state_->channel.get()) != SSH_OK) return karvo::fail(error());
  if (ssh_channel_request_subsystem(state_->channel.get(), "sftp") != SSH_OK) return karvo::fail(error());
  return {};
}

karvo::Result<void> SshClient::start_sftp() {
  sftp_session sftp = sftp_new_channel(state_->session.get(), state_->channel.get());
  if (sftp == nullptr) return karvo::fail(error());
  // The SFTP session now owns the channel and frees it with itself. Keeping the pointer here as
  // well would free the channel twice.
  state_->channel.release();
  state_->sftp.reset(sftp);
  if (sftp_init(sftp) != SSH_OK) return karvo::fail(error());
  return {};
}

// sftp_stat follows links, so a dangling link counts as absent, and so does a path the server
// won't let us read.
bool SshClient::exists(const std::string& path) {
  sftp_attributes attributes = sftp_stat(state_->sftp.get(), path.c_str());
  if (attributes == nullptr) return false;
  sftp_attributes_free(attributes);
  return true;
}

// Makes a single level, so the parents must exist already; parent_directories lists them in that
// order.
karvo::Result<void> SshClient::make_directory(const std::string& path) {
  if (sftp_mkdir(state_->sftp.get(), path.c_str(), kDirectoryMode) != SSH_OK) return karvo::fail(error());
  return {};
}

karvo::Result<void> SshClient::open_for_writing(const std::string& path) {
  // O_TRUNC empties an existing file right away, so a delivery that fails later leaves a short
  // file behind.
  state_->file.reset(sftp_open(state_->sftp.get(), path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kFileMode));
  if (!state_->file) return karvo::fail(error());
  return {};
}

// The server may take less than was offered: if 8192 of 20000 bytes go through, the next round
// sends the remaining 11808. A result of 0 counts as failure, since the loop would otherwise never
// end.
karvo::Result<void> SshClient::write(const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = sftp_write(state_->file.get(), bytes, count);
    if (written <= 0) return karvo::fail(error());
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return {};
}

karvo::Result<void> SshClient::close_file() {
  // release() keeps FileDeleter from closing the same handle again. The result matters, as a
  // server may report a failed write only at the close.
  if (sftp_close(state_->file.release()) != SSH_NO_ERROR) return karvo::fail(error());
  return {};
}

}  // namespace karvo_plugin_sftp
