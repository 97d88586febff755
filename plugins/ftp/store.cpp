/*
 * Uploads one open file over a separate data connection while the control connection carries the
 * commands. store prepares that connection in passive or active mode, sends STOR, passes the bytes
 * to send_file and reads the server's final verdict. Each failure is tagged with the stage it
 * reached, which tells the caller whether the remote file may have been touched. The data
 * connection must be closed before the final reply is read, because its closing is what marks the
 * end of the file.
 */
#include "plugins/ftp/store.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace karvo_plugin_ftp {

namespace {

// Used only under TLS, where the file has to pass through our memory to be encrypted.
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

karvo::Unexpected<StoreFailure> failed(StoreFailure::Stage stage, std::string error) {
  return karvo::unexpected(StoreFailure{stage, std::move(error)});
}

/// The port of a PASV reply "227 ... (h1,h2,h3,h4,p1,p2)" or an EPSV reply
/// "229 ... (|||port|)". The address is never used: data go to the server
/// the control connection reached, whatever the reply names.
std::optional<std::uint16_t> passive_port(const std::string& text, bool extended) {
  const std::size_t open = text.find('(');
  // Searches from the opening bracket, so a stray ")" earlier in the text isn't taken for the
  // closing one.
  const std::size_t close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  const std::string inside = text.substr(open + 1, close - open - 1);
  if (extended) {
    // The separator may be any character, as long as it fills the first three places and the last.
    // The shortest valid form has five characters, such as "|||1|".
    if (inside.size() < 5 || inside[0] != inside[1] || inside[1] != inside[2] || inside.back() != inside[0]) {
      return std::nullopt;
    }
    // Drops three separators in front and one behind: "|||50000|" has 9 characters, so 5 are kept,
    // "50000".
    const std::string digits = inside.substr(3, inside.size() - 4);
    // At most five digits, so std::stoi can't overflow; the range check below still has to reject
    // values such as 99999.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      return std::nullopt;
    }
    const int port = std::stoi(digits);
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= inside.size()) {
    const std::size_t comma = std::min(inside.find(',', start), inside.size());
    const std::string part = inside.substr(start, comma - start);
    // One to three digits per part. This also rejects spaces and signs, and keeps std::stoi from
    // throwing.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return std::nullopt;
    numbers.push_back(std::stoi(part));
    start = comma + 1;
  }
  if (numbers.size() != 6 || numbers[4] > 255 || numbers[5] > 255) return std::nullopt;
  // The port comes as high and low byte: 195,80 gives 195 * 256 + 80 = 50000.
  const int port = numbers[4] * 256 + numbers[5];
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

karvo::Result<karvo::UniqueFd> open_passive(Control& control, const Limits& limits) {
  // PASV can only describe an IPv4 address, so IPv6 needs EPSV.
  const bool extended = control.peer().family() == AF_INET6;
  auto reply = control.command(extended ? "EPSV" : "PASV");
  if (!reply) return karvo::fail(std::move(reply).error());
  if (!reply->is_positive()) return karvo::fail(reply->text);
  const auto port = passive_port(reply->text, extended);
  if (!port) return karvo::fail(fmt::format("the server's passive reply names no port: {}", reply->text));
  // A copy of the control connection's address; only the port is replaced by the announced one.
  Address data = control.peer();
  data.set_port(*port);
  auto fd = connect_socket(data, limits.connect);
  if (!fd) return karvo::fail(fmt::format("can't open the data connection: {}", fd.error()));
  return fd;
}

// Listens before sending the command, because the server may connect at any time once it knows the
// port. The returned descriptor is the listener, not yet a data connection.
karvo::Result<karvo::UniqueFd> listen_active(Control& control) {
  Address local = control.local();
  // Port 0 lets the system pick a free one; getsockname then fills in the number to announce. The
  // host stays the one the control connection uses on our side.
  local.set_port(0);
  karvo::UniqueFd fd(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    return karvo::fail(fmt::format("can't listen for the data connection: {}", std::strerror(errno)));
  }
  local.length = sizeof local.storage;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local.storage), &local.length);
  std::string line;
  if (local.family() == AF_INET6) {
    line = fmt::format("EPRT |2|{}|{}|", local.host(), local.port());
  } else {
    // PORT wants commas throughout and the port as two bytes: 50000 is sent as 195,80.
    std::string host = local.host();
    std::replace(host.begin(), host.end(), '.', ',');
    line = fmt::format("PORT {},{},{}", host, local.port() / 256, local.port() % 256);
  }
  auto reply = control.command(line);
  if (!reply) return karvo::fail(std::move(reply).error());
  if (!reply->is_positive()) return karvo::fail(reply->text);
  return fd;
}

/// The server's data connection; anyone else who connects is turned away.
karvo::Result<karvo::UniqueFd> accept_active(const karvo::UniqueFd& listener, const Address& server,
                                             const Limits& limits) {
  // One deadline for the whole wait, so strangers who keep connecting can't extend it.
  const auto deadline = std::chrono::steady_clock::now() + limits.idle;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return karvo::fail(std::string("the server didn't open the data connection"));
    pollfd watched{listener.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides whether to
    // go on.
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    Address peer;
    peer.length = sizeof peer.storage;
    karvo::UniqueFd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                                 SOCK_CLOEXEC));
    // A connection from another host is closed when `fd` goes out of scope, and the wait
    // continues.
    if (fd.is_open() && peer.same_host(server)) return fd;
  }
}

karvo::Result<void> copy(int local_fd, Stream& data) {
  // sendfile bypasses the TLS layer, so it serves plain connections only.
  if (!data.is_tls()) {
    if (auto sent = data.send_file(local_fd); !sent) return sent;
    return data.finish();
  }
  std::vector<char> buffer(kCopyBufferBytes);
  while (true) {
    const ssize_t got = ::read(local_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return karvo::fail(fmt::format("can't read the local file: {}", std::strerror(errno)));
    // finish runs only after the whole file was sent, and its errors count as a failed transfer.
    // An empty file comes straight here.
    if (got == 0) return data.finish();
    if (auto sent = data.write_all(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !sent) {
      return sent;
    }
  }
}

/// Closes the data connection whatever happens, so the server ends its side.
karvo::Result<void> send_file(karvo::UniqueFd fd, const Limits& limits, const std::optional<DataTls>& tls,
                              Control& control, int local_fd) {
  Stream data(std::move(fd), limits.idle);
  if (tls) {
    // Offers the control connection's TLS session for resumption; many servers accept a data
    // connection only if it resumes that session.
    const TlsSession session = tls_session_of(control.stream().ssl());
    if (auto secured = data.start_tls(tls->context, tls->host, session.get()); !secured) {
      return karvo::fail(fmt::format("TLS on the data connection failed: {}", secured.error()));
    }
  }
  return copy(local_fd, data);
}

}  // namespace

// In passive mode `opened` is the finished data connection, in active mode a listener. Either must
// exist before STOR, since the server needs to know where the data will flow.
karvo::Result<void, StoreFailure> store(Control& control, const Limits& limits, bool passive,
                                        const std::optional<DataTls>& tls, int local_fd, const std::string& name) {
  auto opened = passive ? open_passive(control, limits) : listen_active(control);
  if (!opened) return failed(StoreFailure::Stage::Setup, std::move(opened).error());
  auto reply = control.command("STOR " + name);
  // With no answer to STOR we can't tell whether the server began to write, so this counts as
  // started.
  if (!reply) return failed(StoreFailure::Stage::Started, std::move(reply).error());
  // A 1xx reply such as 150 is the go-ahead for sending; any other reply means the server won't
  // take the data.
  if (!reply->is_preliminary()) return failed(StoreFailure::Stage::Refused, reply->text);

  const auto started = [](std::string error) { return failed(StoreFailure::Stage::Started, std::move(error)); };
  karvo::UniqueFd fd = std::move(*opened);
  if (!passive) {
    // Accepted only now, because an active-mode server normally connects after it has received
    // STOR.
    auto accepted = accept_active(fd, control.peer(), limits);
    if (!accepted) return started(std::move(accepted).error());
    fd = std::move(*accepted);
  }
  // send_file owns the descriptor and has closed it by the time it returns, on failure too.
  // Otherwise the server could wait for more data while we wait for its reply.
  auto sent = send_file(std::move(fd), limits, tls, control, local_fd);
  if (!sent) {
    // The server answers the broken transfer; read that answer so the next
    // command gets its own reply.
    (void)control.read_reply();
    return started(std::move(sent).error());
  }
  // Sending every byte isn't proof of a stored file: the server may still report a full disk, for
  // example. Only a 2xx reply such as 226 counts as success.
  auto done = control.read_reply();
  if (!done) return started(std::move(done).error());
  if (!done->is_positive()) return started(done->text);
  return {};
}

}  // namespace karvo_plugin_ftp
