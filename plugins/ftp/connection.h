// The FTP plugin's sockets: a Stream is one TCP connection, plain or under
// TLS, whose every read and write gives up after the idle limit, so a server
// that stalls fails the delivery instead of hanging it. Control is the command
// connection on top: resolving, connecting within the connect limit, reading
// the greeting, commands and their (multi-line) replies.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"
#include "plugins/ftp/tls.h"

namespace karvo_plugin_ftp {

struct Limits {
  /// Each TCP connection attempt.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  /// Any single read or write of the control or a data connection.
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
};

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  /// The numeric host, without brackets.
  std::string host() const;
  std::uint16_t port() const;
  void set_port(std::uint16_t port);
  bool same_host(const Address& other) const;
};

/// A TCP connection to `address` within `limit`; the system's reason otherwise.
karvo::Result<karvo::UniqueFd> connect_socket(const Address& address, std::chrono::milliseconds limit);

class Stream {
 public:
  Stream(karvo::UniqueFd fd, std::chrono::milliseconds idle);
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&&) noexcept = default;

  karvo::Result<void> start_tls(ssl_ctx_st* context, const std::string& host, ssl_session_st* resume);
  bool is_tls() const { return ssl_ != nullptr; }
  ssl_st* ssl() const { return ssl_.get(); }
  int fd() const { return fd_.get(); }

  /// Bytes read, 0 at the end of the stream.
  karvo::Result<std::size_t> read_some(char* buffer, std::size_t capacity);
  karvo::Result<void> write_all(std::string_view bytes);
  /// The rest of an open file, straight from the page cache (plain streams only).
  karvo::Result<void> send_file(int file_fd);
  /// Ends TLS cleanly (the server must see the end of the file) and closes.
  karvo::Result<void> finish();

 private:
  std::string stalled() const;

  karvo::UniqueFd fd_;
  Ssl ssl_;
  std::chrono::milliseconds idle_;
};

struct Reply {
  int code = 0;
  /// The reply's last line, code included: what messages show as the FTP error.
  std::string text;

  bool is_preliminary() const { return code >= 100 && code < 200; }
  bool is_positive() const { return code >= 200 && code < 300; }
};

class Control {
 public:
  /// Resolves, connects to each address in turn and reads the greeting.
  static karvo::Result<Control> connect(const std::string& host, std::uint16_t port, const Limits& limits);

  karvo::Result<Reply> command(std::string_view line);
  karvo::Result<Reply> read_reply();
  karvo::Result<void> start_tls(ssl_ctx_st* context, const std::string& host);

  Stream& stream() { return stream_; }
  const Address& peer() const { return peer_; }
  const Address& local() const { return local_; }

 private:
  Control(Stream stream, Address peer, Address local);
  karvo::Result<std::string> read_line();

  Stream stream_;
  Address peer_;
  Address local_;
  std::string pending_;
};

}  // namespace karvo_plugin_ftp
