// Implementation details: libcurl speaks SMTP. The host goes through curl's
// URL parser, never pasted into a URL text, so a value holding "/" or "@"
// can't change the address. curl's reply time-out covers every SMTP answer
// (the greeting included) and its low-speed limit a stalled DATA upload.
#include "plugins/email/smtp.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/options/show.h"
#include "karvo-protocol/plugin/connection_values.h"

namespace karvo_email {
namespace {

using karvo_protocol::options::show;

constexpr std::uint64_t kMaxPort = 65535;

// These deleters let unique_ptr free curl's objects on each early return of `Smtp::send`.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::uint16_t default_port(TlsMode mode) {
  switch (mode) {
    case TlsMode::StartTls:
      return 587;
    case TlsMode::Implicit:
      return 465;
    case TlsMode::None:
      return 25;
  }
  return 587;
}

// Only a non-empty string chooses a mode; an absent, empty or non-string value means StartTls, so
// plain text has to be asked for by name. The comparison is exact: `STARTTLS` is refused.
karvo::Result<TlsMode> tls_mode(const Json& connection) {
  const Json* value = member(connection, "tls");
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return TlsMode::StartTls;
  }
  const std::string& text = value->get_ref<const std::string&>();
  if (text == "starttls") return TlsMode::StartTls;
  if (text == "implicit") return TlsMode::Implicit;
  if (text == "none") return TlsMode::None;
  return karvo::fail(fmt::format("`tls` must be starttls, implicit or none, got {}", show(text)));
}

// Accepts a JSON integer or a text of digits from 0 to 65535; absent or null takes the default of
// the mode.
karvo::Result<std::uint16_t> port_of(const Json& connection, TlsMode mode) {
  const Json* value = member(connection, "port");
  if (value == nullptr || value->is_null()) return default_port(mode);
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= kMaxPort) {
    return static_cast<std::uint16_t>(value->get<std::uint64_t>());
  }
  // Reached by signed integers and also by unsigned ones that were too big above, since those
  // count as integers too. 70000 fails the upper bound, and a value beyond the signed range turns
  // negative and fails the lower one.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= static_cast<std::int64_t>(kMaxPort)) {
    return static_cast<std::uint16_t>(value->get<std::int64_t>());
  }
  // Numbers left over here are out of range or have a fraction, such as 70000, -1 or 25.5.
  if (value->is_number()) return karvo::fail("`port` must be a port number");
  if (!value->is_string()) return karvo::fail("`port` must be a number");
  std::string_view text = value->get_ref<const std::string&>();
  // Keeps the text as the user wrote it, sign included, for the error message.
  const std::string_view written = text;
  // from_chars takes no plus sign, so one is removed first; a second one, or a minus, still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end has to be reached as well, because from_chars stops quietly at the first other
  // character: `25 ` would otherwise pass as 25.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > kMaxPort) {
    return karvo::fail(fmt::format("`port` must be a number, got {}", show(written)));
  }
  return static_cast<std::uint16_t>(port);
}

// Both or neither: half a login is an error, and with neither the mail is sent without logging in.
karvo::Result<std::optional<Credentials>> credentials_of(const Json& connection) {
  auto username = karvo_protocol::plugin::conn_str(connection, "username");
  auto password = karvo_protocol::plugin::conn_str(connection, "password");
  if (username && !password) return karvo::fail("`username` is set but `password` isn't");
  if (password && !username) return karvo::fail("`password` is set but `username` isn't");
  if (!username) return std::optional<Credentials>();
  return std::optional<Credentials>(Credentials{std::move(*username), std::move(*password)});
}

// Position in the message between calls of `read_message`. It holds a reference, so the message
// must outlive the transfer.
struct Reader {
  const std::string& message;
  std::size_t offset = 0;
};

// Curl calls this repeatedly for the next part of the message. Each call copies at most what fits
// the buffer, and 0 at the end tells curl that the upload is complete. `offset` never passes the
// size, so the subtraction can't wrap.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* context) {
  auto& reader = *static_cast<Reader*>(context);
  const std::size_t bytes = std::min(size * count, reader.message.size() - reader.offset);
  std::copy_n(reader.message.data() + reader.offset, bytes, buffer);
  reader.offset += bytes;
  return bytes;
}

/// Failures of our own TLS configuration, as opposed to the server's side of the handshake.
bool is_local_tls_failure(CURLcode code) {
  return code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_ENGINE_NOTFOUND ||
         code == CURLE_SSL_ENGINE_SETFAILED || code == CURLE_SSL_ENGINE_INITFAILED ||
         code == CURLE_SSL_CRL_BADFILE;
}

}  // namespace

// Reads and checks the settings without connecting. The mode has to be known before the port,
// whose default depends on it. The first bad setting ends the reading.
karvo::Result<Smtp> Smtp::from(const Json& connection) {
  auto host = karvo_protocol::plugin::conn_required(connection, "host");
  if (!host) return karvo::fail(std::move(host).error());
  auto tls = tls_mode(connection);
  if (!tls) return karvo::fail(std::move(tls).error());
  auto port = port_of(connection, *tls);
  if (!port) return karvo::fail(std::move(port).error());
  auto credentials = credentials_of(connection);
  if (!credentials) return karvo::fail(std::move(credentials).error());
  const bool accept_invalid =
      karvo_protocol::plugin::conn_bool(connection, "tls_accept_invalid_certs").value_or(false);
  return Smtp{std::move(*host), *port, *tls, accept_invalid, std::move(*credentials)};
}

std::string Smtp::server() const { return fmt::format("{}:{}", host, port); }

// Makes one connection for one message and blocks until curl is done. Failures name the server as
// host and port, followed by a reason.
karvo::Result<void> Smtp::send(const Envelope& envelope, const std::string& message,
                               const karvo_http::TlsRoots& roots) const {
  constexpr long kTimeoutSeconds = kSmtpTimeout.count();
  const auto failed = [this](std::string_view reason) {
    return karvo::fail(fmt::format("sending through SMTP server {} failed: {}", server(), reason));
  };
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!curl || !url) return failed("no SMTP client");
  // An IPv6 address needs its brackets in a URL.
  const std::string url_host =
      host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]" : host;
  const std::string port_text = std::to_string(port);
  // `smtps` starts TLS at once, before the greeting. StartTls uses `smtp` too and is told apart
  // further down by the USE_SSL option.
  if (curl_url_set(url.get(), CURLUPART_SCHEME, tls == TlsMode::Implicit ? "smtps" : "smtp", 0) !=
          CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, url_host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port_text.c_str(), 0) != CURLUE_OK) {
    return failed(fmt::format("{} isn't a host name", show(host)));
  }
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps curl from using signals for its time-outs, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Less than one byte a second over this whole time ends the transfer. There is no limit on the
  // total time, so a big mail on a slow line may take longer.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
  if (tls != TlsMode::None) {
    if (tls == TlsMode::StartTls) {
      // The transfer fails if the server doesn't offer STARTTLS; with a weaker level curl would go
      // on in plain text.
      curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    // This is the lowest version accepted, not the only one.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, accept_invalid_certs ? 0L : 1L);
    // The name is checked even when the chain isn't: a certificate for another host never passes.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file or folder given, curl keeps its own default roots.
    if (roots.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, roots.ca_file->c_str());
    if (roots.ca_folder) curl_easy_setopt(handle, CURLOPT_CAPATH, roots.ca_folder->c_str());
  }
  if (credentials) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, credentials->username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials->password.c_str());
  }
  const std::string mail_from = fmt::format("<{}>", envelope.from);
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, mail_from.c_str());
  // Curl keeps a pointer to this list instead of a copy, so it has to live until the transfer has
  // ended.
  std::unique_ptr<curl_slist, ListCleanup> recipients;
  for (const std::string& address : envelope.recipients) {
    const std::string line = fmt::format("<{}>", address);
    recipients.reset(curl_slist_append(recipients.release(), line.c_str()));
  }
  // By default curl gives up the whole mail when the server refuses one of the recipients.
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  Reader reader{message};
  // For SMTP this makes curl send a mail, with its text taken from the read function.
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_message);
  curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
  // The size lets curl announce it to servers that support this, so a mail that is too large can
  // be refused before its text is sent.
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return {};
  // The buffer has the more exact text when curl filled it; otherwise the general text for the
  // code is used.
  const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(code);
  // Gets its own wording, so the user looks at the local TLS setup and not at the mail server.
  if (is_local_tls_failure(code)) {
    return karvo::fail(fmt::format("can't set up TLS for {}: {}", server(), reason));
  }
  return failed(reason);
}

}  // namespace karvo_email
