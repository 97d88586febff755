/*
 * Splits HTTP work in two: `create` puts the lasting options on an easy handle once, and `perform`
 * adds one request's options, runs it while the calling thread waits, and turns the result code
 * into a Reply or an error text. Settings stay on the handle between requests.
 */
#include "karvo-http/client.h"

#include <curl/curl.h>

#include "karvo-http/transfer.h"

namespace karvo_http {

void Handle::Cleanup::operator()(void* curl) const { curl_easy_cleanup(static_cast<CURL*>(curl)); }

karvo::Result<Handle, std::string> Handle::create(const Settings& settings) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return karvo::unexpected(std::string("no HTTP client"));
  Handle handle(curl);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The option call is variadic and reads a long here, hence 1L and the casts below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_time.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.stall_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, settings.path_as_is ? 1L : 0L);
  // Signals would interrupt other threads' system calls; time-outs don't need them with the threaded resolver.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl copies string options, so `settings` needn't outlive this call.
  if (!settings.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (settings.roots.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.roots.ca_file->c_str());
  if (settings.roots.ca_folder) curl_easy_setopt(curl, CURLOPT_CAPATH, settings.roots.ca_folder->c_str());
  return handle;
}

karvo::Result<Reply, std::string> perform(Handle& handle, const Request& request) {
  auto* curl = static_cast<CURL*>(handle.get());
  // Lives on this stack frame, so `conclude` must run even after a failed transfer to unhook the
  // handle from it.
  detail::Transfer transfer{request};
  detail::prepare(curl, transfer);
  return detail::conclude(curl, transfer, curl_easy_perform(curl));
}

}  // namespace karvo_http
