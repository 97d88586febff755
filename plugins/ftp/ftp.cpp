/*
 * Delivers one local file to an FTP server and returns the URL of the stored copy. Ftp::deliver
 * checks the settings, connects, optionally moves to TLS, logs in, changes into the target
 * directory, and leaves the transfer itself to store. The steps share one Control, and their order
 * matters: the later commands depend on the login, and the directory chosen by change_into is
 * where both the upload and a later DELE take effect. A failure ends the delivery with a message;
 * after a failed transfer, failed_store first decides whether the remote file should be removed.
 */
#include "plugins/ftp/ftp.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "karvo-base/unique_fd.h"
#include "karvo-protocol/plugin/connection_port.h"
#include "karvo-protocol/plugin/connection_values.h"
#include "plugins/ftp/store.h"

namespace karvo_plugin_ftp {

namespace {

using karvo_protocol::msg::ConnectionField;
using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_bool;
using karvo_protocol::plugin::conn_port;
using karvo_protocol::plugin::conn_required;
using karvo_protocol::plugin::conn_str;

// Used both as the default shown for the `port` field and as the fallback in deliver, so the two
// can't drift apart.
constexpr std::uint16_t kDefaultPort = 21;

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

/// The settings of one delivery, read before connecting.
struct Settings {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string username;
  std::string password;
};

// For commands that need a 2xx reply and nothing more. A refusal returns the server's own last
// line, so callers can pass it on as it is.
karvo::Result<void> expect_positive(Control& control, std::string_view line) {
  auto reply = control.command(line);
  if (!reply) return karvo::fail(std::move(reply).error());
  if (!reply->is_positive()) return karvo::fail(reply->text);
  return {};
}

// The handshake may start only after the server accepts AUTH TLS; until then it still expects
// plain text commands.
karvo::Result<void> auth_tls(Control& control, ssl_ctx_st* context, const std::string& host) {
  if (auto accepted = expect_positive(control, "AUTH TLS"); !accepted) return accepted;
  return control.start_tls(context, host);
}

/// TLS 1.2 first, then TLS 1.3 over a new connection; the context in use.
karvo::Result<TlsContext> secure(Control& control, const Settings& settings, const Json& connection,
                                 const Limits& limits) {
  const bool accept_invalid = conn_bool(connection, "tls_accept_invalid_certs").value_or(false);
  auto tls12 = tls_config(accept_invalid, false);
  if (!tls12) return karvo::fail(std::move(tls12).error());
  // Comes before log_in, so the user name and password are sent under TLS.
  auto first = auth_tls(control, tls12->get(), settings.host);
  if (first) return std::move(*tls12);
  // A failed handshake can leave the old connection in an unusable state, so the second try starts
  // afresh. A plain refusal of AUTH TLS leads here too and costs one more connection.
  auto again = Control::connect(settings.host, settings.port, limits);
  if (!again) return karvo::fail(std::move(again).error());
  // Replaces the caller's connection as well, since `control` is a reference; login and transfer
  // then run over the new one.
  control = std::move(*again);
  auto tls13 = tls_config(accept_invalid, true);
  if (!tls13) return karvo::fail(std::move(tls13).error());
  // If the second try fails too, the message gives the reason of the first one.
  if (!auth_tls(control, tls13->get(), settings.host)) {
    return karvo::fail(fmt::format("{}:{} didn't accept explicit FTPS (AUTH TLS): {}", settings.host,
                                   settings.port, first.error()));
  }
  // The caller keeps the context because the data connection needs it for a handshake of its own.
  return std::move(*tls13);
}

karvo::Result<void> log_in(Control& control, const Settings& settings) {
  const auto refused = [&](const std::string& why) {
    return karvo::fail(fmt::format("{}:{} refused the credentials for `{}`: {}", settings.host, settings.port,
                                   settings.username, why));
  };
  auto reply = control.command("USER " + settings.username);
  if (!reply) return karvo::fail(std::move(reply).error());
  // A 2xx reply to USER, such as 230, means the server wants no password, so none is sent.
  if (reply->is_positive()) return {};
  // 331 asks for the password. Any other code, such as 332 for an account or 530, counts as a
  // refusal.
  if (reply->code != 331) return refused(reply->text);
  reply = control.command("PASS " + settings.password);
  if (!reply) return karvo::fail(std::move(reply).error());
  if (!reply->is_positive()) return refused(reply->text);
  return {};
}

// Enters the directories one at a time, creating those it can't enter, so that STOR needs only the
// file name. "a/b/c.txt" sends CWD a, then CWD b. A path without a slash stays in the login
// directory.
karvo::Result<void> change_into(Control& control, const std::string& remote_path) {
  const std::size_t slash = remote_path.rfind('/');
  if (slash == std::string::npos) return {};
  // An absolute path starts from the root; a relative one starts wherever the login put us.
  if (remote_path.starts_with('/')) {
    if (auto changed = expect_positive(control, "CWD /"); !changed) return changed;
  }
  const std::string directories = remote_path.substr(0, slash);
  std::size_t start = 0;
  while (start <= directories.size()) {
    // The last segment has no slash after it, so its end is the string's size. `start` then
    // becomes size + 1, which ends the loop.
    const std::size_t end = std::min(directories.find('/', start), directories.size());
    const std::string segment = directories.substr(start, end - start);
    start = end + 1;
    // Skips the empty segments from a leading or doubled slash: "/x//y" gives x and y.
    if (segment.empty()) continue;
    auto changed = control.command("CWD " + segment);
    if (!changed) return karvo::fail(std::move(changed).error());
    // CWD comes first so that existing directories need no right to create them. MKD follows only
    // when it is refused.
    if (changed->is_positive()) continue;
    auto made = control.command("MKD " + segment);
    if (!made) return karvo::fail(std::move(made).error());
    if (!made->is_positive()) return karvo::fail(fmt::format("can't create directory `{}`: {}", segment, made->text));
    // MKD doesn't change the current directory, so the new one still has to be entered.
    if (auto entered = expect_positive(control, "CWD " + segment); !entered) return entered;
  }
  return {};
}

std::string file_name(const std::string& remote_path) {
  const std::size_t slash = remote_path.rfind('/');
  return slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);
}

// Turns the stage of a failed store into the message for the user. Only a started transfer may
// have left a damaged file, so only then is anything deleted.
std::string failed_store(Control& control, const std::string& remote_path, const StoreFailure& failure) {
  std::string note;
  switch (failure.stage) {
    case StoreFailure::Stage::Setup:
      note = "the transfer never started; nothing was removed";
      break;
    case StoreFailure::Stage::Refused:
      // A store refused up front never touched an earlier copy; deleting
      // now would destroy a good file.
      note = "the server refused it before any data was sent; nothing was removed";
      break;
    case StoreFailure::Stage::Started: {
      // The bare name is enough because the session is still in the directory that change_into
      // entered. If the connection is gone, the command fails and the note says the file may
      // remain.
      auto deleted = control.command("DELE " + file_name(remote_path));
      note = deleted && deleted->is_positive() ? "the partial remote file was removed"
                                               : "the partial remote file may be left on the server";
      break;
    }
  }
  return fmt::format("upload to {} failed: {} ({})", remote_path, failure.error, note);
}

}  // namespace

// The defaults given here match what deliver falls back to when a field is absent: port 21 and no
// TLS.
std::vector<ConnectionField> Ftp::connection_fields() const {
  auto port = ConnectionField::make("port", "port", false, false);
  port.default_value = Json(kDefaultPort);
  auto tls = ConnectionField::make("tls", "none or explicit (FTPS)", false, false);
  tls.default_value = Json("none");
  return {ConnectionField::make("host", "FTP server", true, false), std::move(port),
          ConnectionField::make("username", "user name", true, false),
          ConnectionField::make("password", "password", false, true), std::move(tls)};
}

karvo::Result<std::string> Ftp::deliver(const std::string& local_path, const std::optional<std::string>& remote_path,
                                        const Json& connection) {
  // Settings and path are checked before connecting, so these mistakes are reported without any
  // network traffic.
  if (!remote_path) return karvo::fail(std::string("ftp needs `output.destination.path`"));
  Settings settings;
  auto host = conn_required(connection, "host");
  if (!host) return karvo::fail(std::move(host).error());
  settings.host = std::move(*host);
  auto port = conn_port(connection, "port", kDefaultPort);
  if (!port) return karvo::fail(std::move(port).error());
  settings.port = *port;
  auto username = conn_required(connection, "username");
  if (!username) return karvo::fail(std::move(username).error());
  settings.username = std::move(*username);
  settings.password = conn_str(connection, "password").value_or("");
  // A line break would end the command early and start one of the text's choosing.
  if (has_line_break(settings.username) || has_line_break(settings.password) || has_line_break(*remote_path)) {
    const char* what = has_line_break(settings.username)   ? "`username`"
                       : has_line_break(settings.password) ? "`password`"
                                                           : "the remote path";
    return karvo::fail(fmt::format("{} holds a line break, which FTP would read as a new command", what));
  }

  auto control = Control::connect(settings.host, settings.port, limits_);
  if (!control) return karvo::fail(std::move(control).error());
  const std::string tls_mode = conn_str(connection, "tls").value_or("none");
  // Stays empty for plain FTP; its presence later decides on PROT P and on TLS for the data
  // connection.
  std::optional<TlsContext> context;
  if (tls_mode == "explicit") {
    auto secured = secure(*control, settings, connection, limits_);
    if (!secured) return karvo::fail(std::move(secured).error());
    context = std::move(*secured);
  } else if (tls_mode != "none") {
    return karvo::fail(fmt::format("unknown `tls` `{}` (none or explicit)", tls_mode));
  }
  if (auto done = log_in(*control, settings); !done) return karvo::fail(done.error());
  if (context) {
    // Without PROT P the file itself would cross the network in clear.
    if (auto done = expect_positive(*control, "PBSZ 0"); !done) return karvo::fail(done.error());
    if (auto done = expect_positive(*control, "PROT P"); !done) return karvo::fail(done.error());
  }
  // Binary mode. In FTP's default ASCII mode the server may convert line endings and so damage the
  // file.
  if (auto done = expect_positive(*control, "TYPE I"); !done) return karvo::fail(done.error());
  if (auto done = change_into(*control, *remote_path); !done) return karvo::fail(done.error());

  // Opened before STOR is sent, so an unreadable local file can't cost the server an earlier copy.
  const karvo::UniqueFd local(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!local.is_open()) return karvo::fail(fmt::format("can't read {}: {}", local_path, std::strerror(errno)));
  const bool passive = conn_bool(connection, "passive").value_or(true);
  std::optional<DataTls> data_tls;
  if (context) data_tls = DataTls{context->get(), settings.host};
  auto stored = store(*control, limits_, passive, data_tls, local.get(), file_name(*remote_path));
  if (!stored) return karvo::fail(failed_store(*control, *remote_path, stored.error()));
  (void)control->command("QUIT");
  // Leading slashes go because the format supplies one: "/x/f" ends in ":21/x/f", not ":21//x/f".
  // The password is left out of the result.
  const std::size_t start = remote_path->find_first_not_of('/');
  return fmt::format("ftp://{}@{}:{}/{}", settings.username, settings.host, settings.port,
                     start == std::string::npos ? std::string() : remote_path->substr(start));
}

}  // namespace karvo_plugin_ftp
