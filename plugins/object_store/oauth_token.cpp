/*
 * Both request functions create a handle, perform one request and hand the outcome to
 * read_token_reply, so unreachable endpoints, refusals and unusable replies are worded in one
 * place. form_body prepares the text post_for_token sends, and without_query prepares an address
 * that can serve as `where`. Nothing is cached or retried here; a caller that wants either has to
 * add it around these calls.
 */
#include "plugins/object_store/oauth_token.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-http/status.h"
#include "karvo-protocol/util/percent_encode.h"
#include "karvo-text/first_chars.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kQuotedBodyChars = 300;

}  // namespace

std::string without_query(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

// Names are appended as they stand, so they must need no encoding themselves. No fields give an
// empty body.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += "&";
    body += name + "=" + karvo_protocol::util::percent_encode(value, false);
  }
  return body;
}

karvo::Result<std::string> read_token_reply(const karvo::Result<karvo_http::Reply, std::string>& reply,
                                            const std::string& where, const char* member) {
  if (!reply) return karvo::fail(fmt::format("can't reach {}: {}", where, reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    const std::string_view phrase = karvo_http::reason_phrase(reply->status);
    return karvo::fail(fmt::format("{} refused: HTTP {}{}{}: {}", where, reply->status, phrase.empty() ? "" : " ",
                                   phrase, karvo_text::first_chars(reply->body, kQuotedBodyChars)));
  }
  // The false turns exceptions off: a malformed body becomes a discarded value, which is no
  // object, and so ends in the same failure as a missing member.
  const auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_object()) {
    auto found = body.find(member);
    // An empty string counts as no token, so success means a non-empty one.
    if (found != body.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  // Unlike a refusal, a 2xx body isn't quoted, since it may hold a secret under another member.
  return karvo::fail(fmt::format("{} answered without an access token", where));
}

karvo::Result<std::string> post_for_token(const karvo_http::Settings& settings, const std::string& url,
                                          const std::string& form, const std::string& where) {
  auto handle = karvo_http::Handle::create(settings);
  if (!handle) return karvo::fail(handle.error());
  karvo_http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = form;
  return read_token_reply(karvo_http::perform(*handle, request), where);
}

karvo::Result<std::string> get_token(const karvo_http::Settings& settings, const std::string& url,
                                     const std::vector<std::string>& headers, const std::string& where) {
  auto handle = karvo_http::Handle::create(settings);
  if (!handle) return karvo::fail(handle.error());
  karvo_http::Request request;
  request.url = url;
  request.headers = headers;
  return read_token_reply(karvo_http::perform(*handle, request), where);
}

}  // namespace karvo_plugin_object_store
