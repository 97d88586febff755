/*
 * Opens TCP connections under a time limit, moves bytes over them with or without TLS, and cuts
 * FTP replies out of the byte stream. Control::connect walks the resolved addresses, wraps the
 * socket from connect_socket in a Stream and returns a Control once a greeting is accepted. A
 * command leaves through Stream::write_all; its reply comes back through read_some, read_line and
 * read_reply, with surplus bytes kept in pending_. Replies carry no link to their command, so each
 * one must be read before the next command is sent. Failures travel back as text in karvo::Result.
 */
#include "plugins/ftp/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace karvo_plugin_ftp {

namespace {

// Checked before each further read, not on a finished line, so pending_ can reach 8192 + 4096 =
// 12288 bytes before read_line gives up.
constexpr std::size_t kMaxLineBytes = 8192;
// Counts the lines after the first, so a server that never sends the closing line can't keep
// read_reply looping for ever.
constexpr int kMaxReplyLines = 1000;
constexpr std::size_t kReadBufferBytes = 4096;
constexpr std::size_t kSendFileChunkBytes = 1 << 20;

// Splits the limit into whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
// Zero gives an all-zero timeval, which the socket timeout options take as no limit.
timeval to_timeval(std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return value;
}

// The casts keep bytes above 127 from reaching isdigit as negative values, which is undefined.
// read_reply relies on this check before it calls std::stoi.
bool is_code(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

// Any family but AF_INET6 is read as IPv4, here and in the port methods, so storage must hold one
// of the two.
std::string Address::host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  }
  return text;
}

std::uint16_t Address::port() const {
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// Takes the port in host byte order and leaves the host as it is, so a copy of the control
// connection's address can serve for a data connection.
void Address::set_port(std::uint16_t port) {
  if (family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  }
}

// Ignores the port, because a server's data connection comes from a different port than its
// control connection.
bool Address::same_host(const Address& other) const { return family() == other.family() && host() == other.host(); }

// Connects in non-blocking mode, since a blocking connect would wait for the system's own timeout
// instead of `limit`. On an early return the UniqueFd closes the socket.
karvo::Result<karvo::UniqueFd> connect_socket(const Address& address, std::chrono::milliseconds limit) {
  karvo::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) return karvo::fail(std::string(std::strerror(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return karvo::fail(std::string(std::strerror(errno)));
    // The socket turns writable when the attempt ends, whether it worked or not, so poll alone
    // doesn't prove a connection; SO_ERROR below holds the outcome, such as a refusal.
    pollfd watched{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return karvo::fail(std::string("timed out"));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return karvo::fail(std::string(std::strerror(error)));
  }
  // Back to blocking mode: Stream's send and receive timeouts only work on a blocking socket.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Stream::Stream(karvo::UniqueFd fd, std::chrono::milliseconds idle) : fd_(std::move(fd)), idle_(idle) {
  // Blocking calls that give up after the idle limit; OpenSSL's socket reads
  // and writes see the same limit.
  const timeval limit = to_timeval(idle_);
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string Stream::stalled() const {
  return fmt::format("the connection made no progress for {} seconds",
                     std::chrono::duration_cast<std::chrono::seconds>(idle_).count());
}

karvo::Result<void> Stream::start_tls(ssl_ctx_st* context, const std::string& host, ssl_session_st* resume) {
  auto ssl = tls_handshake(context, fd_.get(), host, resume);
  // The handshake reports a timeout with this exact text, which is swapped for the message naming
  // the idle limit; other reasons pass through.
  if (!ssl) return karvo::fail(ssl.error() == "timed out" ? stalled() : ssl.error());
  // Set only after a successful handshake. From here on read_some and write_all go through TLS.
  ssl_ = std::move(*ssl);
  return {};
}

// Returns as soon as some bytes are there, which may be fewer than `capacity`. The loop only
// repeats a call that a signal interrupted.
karvo::Result<std::size_t> Stream::read_some(char* buffer, std::size_t capacity) {
  while (true) {
    if (ssl_) {
      const int got = SSL_read(ssl_.get(), buffer, static_cast<int>(capacity));
      if (got > 0) return static_cast<std::size_t>(got);
      const int kind = SSL_get_error(ssl_.get(), got);
      // The peer ended TLS properly with a close_notify, which counts as the end of the stream.
      if (kind == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      const std::string reason = tls_error(ssl_.get(), got);
      // A peer that closes without TLS's goodbye still ended the stream.
      if (reason == "the server closed the connection") return std::size_t{0};
      return karvo::fail(reason == "timed out" ? stalled() : reason);
    }
    const ssize_t got = ::recv(fd_.get(), buffer, capacity, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // On a blocking socket, EAGAIN means the receive timeout from the constructor ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return karvo::fail(stalled());
    return karvo::fail(std::string(std::strerror(errno)));
  }
}

// Repeats until the view is empty, since one call may take only part of it. The timeout applies to
// each call, so a slow but steady transfer can last longer than the idle limit. Empty input
// succeeds without a call.
karvo::Result<void> Stream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_) {
      const int sent = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (SSL_get_error(ssl_.get(), sent) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      const std::string reason = tls_error(ssl_.get(), sent);
      return karvo::fail(reason == "timed out" ? stalled() : reason);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would end the process.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return karvo::fail(stalled());
    return karvo::fail(std::string(std::strerror(errno)));
  }
  return {};
}

karvo::Result<void> Stream::send_file(int file_fd) {
  while (true) {
    // With a null offset the kernel reads from the file's own position and advances it, so each
    // call carries on where the last one stopped. 0 means the end of the file.
    const ssize_t sent = ::sendfile(fd_.get(), file_fd, nullptr, kSendFileChunkBytes);
    if (sent > 0) continue;
    if (sent == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return karvo::fail(stalled());
    return karvo::fail(std::string(std::strerror(errno)));
  }
}

karvo::Result<void> Stream::finish() {
  if (ssl_) {
    // 0 means our close_notify went out and the peer's hasn't arrived; that is enough here, so
    // only a negative result fails.
    const int rc = SSL_shutdown(ssl_.get());
    if (rc < 0) return karvo::fail(tls_error(ssl_.get(), rc));
    ssl_.reset();
  }
  if (const int error = fd_.close(); error != 0) return karvo::fail(std::string(std::strerror(error)));
  return {};
}

Control::Control(Stream stream, Address peer, Address local)
    : stream_(std::move(stream)), peer_(peer), local_(local) {}

karvo::Result<Control> Control::connect(const std::string& host, std::uint16_t port, const Limits& limits) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return karvo::fail(fmt::format("can't resolve {}: {}", host, ::gai_strerror(rc)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  if (found == nullptr) return karvo::fail(fmt::format("can't resolve {}", host));
  std::string last_error = "no address";
  // Tries the addresses in resolver order. A failed connection, an unreadable greeting or a
  // refusal such as 421 moves on to the next; only the last reason is reported.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Address peer;
    std::memcpy(&peer.storage, entry->ai_addr, entry->ai_addrlen);
    peer.length = entry->ai_addrlen;
    auto fd = connect_socket(peer, limits.connect);
    if (!fd) {
      last_error = fd.error();
      continue;
    }
    Address local;
    local.length = sizeof local.storage;
    ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&local.storage), &local.length);
    Control control(Stream(std::move(*fd), limits.idle), peer, local);
    auto greeting = control.read_reply();
    // "120 ready in a moment" comes before the real greeting.
    while (greeting && greeting->is_preliminary()) greeting = control.read_reply();
    if (!greeting) {
      last_error = greeting.error();
      continue;
    }
    if (!greeting->is_positive()) {
      last_error = greeting->text;
      continue;
    }
    return control;
  }
  return karvo::fail(fmt::format("can't connect to {}:{}: {}", host, port, last_error));
}

// Looks in pending_ before reading, because one read can bring several lines; the rest waits there
// for the next call. A line may end in CRLF or a bare LF.
karvo::Result<std::string> Control::read_line() {
  while (true) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (pending_.size() > kMaxLineBytes) return karvo::fail(std::string("the server sent an overlong line"));
    char buffer[kReadBufferBytes];
    auto got = stream_.read_some(buffer, sizeof buffer);
    if (!got) return karvo::fail(std::move(got).error());
    if (*got == 0) return karvo::fail(std::string("the server closed the connection"));
    pending_.append(buffer, *got);
  }
}

karvo::Result<Reply> Control::read_reply() {
  auto first = read_line();
  if (!first) return karvo::fail(std::move(first).error());
  if (!is_code(*first)) return karvo::fail(fmt::format("the server sent no FTP reply: {}", *first));
  Reply reply{std::stoi(first->substr(0, 3)), *first};
  // "220 ready" or a bare "220" is a whole reply; "220-Welcome" opens one of several lines.
  if (first->size() < 4 || (*first)[3] != '-') return reply;
  const std::string last_prefix = first->substr(0, 3) + " ";
  for (int lines = 0; lines < kMaxReplyLines; ++lines) {
    auto line = read_line();
    if (!line) return karvo::fail(std::move(line).error());
    // After "220-", only a line starting with "220 " or equal to "220" ends the reply. Lines
    // between may start with other digits or with "220-" and are dropped.
    if (line->starts_with(last_prefix) || *line == first->substr(0, 3)) {
      reply.text = *line;
      return reply;
    }
  }
  return karvo::fail(std::string("the server sent an overlong reply"));
}

karvo::Result<Reply> Control::command(std::string_view line) {
  if (auto sent = stream_.write_all(fmt::format("{}\r\n", line)); !sent) return karvo::fail(sent.error());
  return read_reply();
}

karvo::Result<void> Control::start_tls(ssl_ctx_st* context, const std::string& host) {
  return stream_.start_tls(context, host, nullptr);
}

}  // namespace karvo_plugin_ftp
