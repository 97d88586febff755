// HTTP(S) on libcurl, knowing nothing of karvo. A Handle is one easy handle
// with safe defaults: http and https only, no redirect unless asked (and then
// to http and https only), a connect time-out and a stall limit, and the
// certificate authorities the caller passes (Debian's libcurl ignores
// SSL_CERT_FILE and SSL_CERT_DIR itself). `perform` runs one request on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_http {

/// Certificate authorities to trust; with neither set, libcurl's built-in default.
struct TlsRoots {
  /// A bundle file, as SSL_CERT_FILE names one.
  std::optional<std::string> ca_file;
  /// A hashed certificate folder, as SSL_CERT_DIR names one.
  std::optional<std::string> ca_folder;
};

struct Settings {
  TlsRoots roots;
  bool follow_redirects = false;
  std::chrono::seconds connect_timeout{30};
  /// A transfer slower than stall_bytes_per_second for stall_time fails.
  std::chrono::seconds stall_time{60};
  long stall_bytes_per_second = 1;
  /// Sends `/./` and `/../` in paths as written instead of squashing them.
  bool path_as_is = false;
  /// No User-Agent header when empty.
  std::string user_agent;
};

/// Owns one libcurl easy handle; the handle may be reused for several requests.
class Handle {
 public:
  /// Fails only when libcurl can't make a handle.
  static karvo::Result<Handle, std::string> create(const Settings& settings);

  /// The raw handle, for options beyond Settings; never null.
  void* get() const { return curl_.get(); }

 private:
  struct Cleanup {
    void operator()(void* curl) const;
  };
  explicit Handle(void* curl) : curl_(curl) {}

  std::unique_ptr<void, Cleanup> curl_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  /// Whole header lines, "Name: value".
  std::vector<std::string> headers;
  /// Sent when not empty and read_body isn't set.
  std::string body;
  /// Streams the body instead: fills `buffer` with up to `size` bytes and
  /// returns how many, 0 at the end.
  std::function<std::size_t(char* buffer, std::size_t size)> read_body;
  /// Starts the streamed body again from its first byte, returning false when
  /// it can't. libcurl asks for it when it sends the request again on a new
  /// connection because a reused one closed; without it that send fails.
  std::function<bool()> rewind_body;
  /// The streamed body's length; without it the body goes chunked.
  std::optional<std::uint64_t> body_bytes;
  /// Receives the reply body instead of Reply::body; returning false stops the transfer.
  std::function<bool(std::string_view bytes)> write_body;
  /// An HTTP status of 400 or more fails the transfer with libcurl's text.
  bool fail_on_error_status = false;
};

struct Reply {
  long status = 0;
  /// Headers of the final response (after redirects), names as sent, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Empty when Request::write_body took it.
  std::string body;
};

/// Runs the request; fails with libcurl's reason for a transfer that didn't complete.
karvo::Result<Reply, std::string> perform(Handle& handle, const Request& request);

}  // namespace karvo_http
