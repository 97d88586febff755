// Implementation details: every Web API method is a form POST to
// "{base}/{method}" with the token as a bearer header. HTTP error statuses
// come back as replies (the handle never fails on them), so the status rules
// here decide. Uploads reuse the handle but set their own headers, so the
// token can't follow the file to the address Slack handed out.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/util/percent_encode.h"
#include "plugins/slack/slack.h"

namespace karvo_slack {
namespace {

constexpr long kStatusTooManyRequests = 429;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Names and values are encoded before they are joined, so the "&" and "=" added here are the ones
// that separate fields. No parameters give an empty body.
std::string form_body(const Params& params) {
  std::string body;
  for (const auto& [name, value] : params) {
    if (!body.empty()) body.push_back('&');
    body += karvo_protocol::util::percent_encode(name, false);
    body.push_back('=');
    body += karvo_protocol::util::percent_encode(value, false);
  }
  return body;
}

// Header names compare without regard to case, so "retry-after" answers a search for
// "Retry-After". The first match wins when a header is repeated.
std::optional<std::string> header(const karvo_http::Reply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
      // casts.
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return value;
  }
  return std::nullopt;
}

// Gives null for a missing member, a value of another type or a reply that isn't an object, so
// callers need no checks of their own. The pointer leads into `value` and lives no longer than it.
const std::string* string_member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed, and would
    // count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Reads the header as whole seconds and falls back to 1 when it is missing or unreadable. "30"
// gives 30 and " +5 " gives 5, while "-3", "1.5", an HTTP date or a number too large for 64 bits
// gives 1.
std::uint64_t retry_after_seconds(const std::optional<std::string>& value) {
  constexpr std::uint64_t kUnreadable = 1;
  if (!value) return kUnreadable;
  for (const char c : *value) {
    if (c != '\t' && (c < ' ' || c > '~')) return kUnreadable;
  }
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars accepts no plus sign, so one is taken off first; a second one makes the value
  // unreadable.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kUnreadable;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character that isn't a digit, so the end is compared too: "30s"
  // would otherwise pass as 30.
  if (error != std::errc() || end != text.data() + text.size()) return kUnreadable;
  return seconds;
}

// Turns Slack's error code into advice that names the target. A code without a case of its own is
// shown as it came, and a reply without a string `error` reads as "unknown_error".
std::string explain(std::string_view method, const Json& reply, const Target& target) {
  const std::string* error = string_member(reply, "error");
  const std::string code = error != nullptr ? *error : "unknown_error";
  const std::string where = target.describe();
  if (code == "not_authed" || code == "invalid_auth" || code == "token_revoked" ||
      code == "token_expired" || code == "account_inactive") {
    return fmt::format("Slack rejected the bot token ({}); check `token` in the profile", code);
  }
  if (code == "is_archived") return fmt::format("{} is archived", where);
  if (code == "missing_scope") {
    const std::string* needed = string_member(reply, "needed");
    return fmt::format(
        "the bot token lacks the `{}` scope that {} needs; add it in the Slack app's OAuth "
        "settings and reinstall "
        "the app",
        needed != nullptr ? *needed : "?", method);
  }
  if (code == "not_in_channel") {
    return fmt::format("the bot isn't a member of {}; invite it there (/invite @your-bot) first",
                       where);
  }
  if (code == "user_not_found" || code == "users_not_found") {
    return fmt::format("Slack can't find {}", where);
  }
  if (code == "channel_not_found") {
    return fmt::format("Slack can't find {}, or the bot can't see it", where);
  }
  if (code == "messages_tab_disabled") {
    return fmt::format(
        "the Slack app can't message {}: turn on App Home > Messages Tab in the app's settings, "
        "then reinstall the "
        "app",
        where);
  }
  return fmt::format("Slack {} failed for {}: {}", method, where, code);
}

// Trailing slashes go because send puts its own "/" before the method: a base ending in "/api//"
// is cut to "/api". The token is checked once here, so send can put it into the header as it is.
karvo::Result<Api> Api::create(std::string base, std::string token,
                               const Environment& environment) {
  while (base.ends_with('/')) base.pop_back();
  // A line break would end the Authorization header and start another one.
  if (has_control_character(token)) {
    return karvo::fail("the profile's `token` holds a control character");
  }
  karvo_http::Settings settings;
  settings.roots = environment.roots;
  settings.connect_timeout = kRequestLimit;
  settings.stall_time = kRequestLimit;
  auto http = karvo_http::Handle::create(settings);
  if (!http) return karvo::fail(fmt::format("can't reach Slack: {}", http.error()));
  // CURLOPT_TIMEOUT bounds a whole transfer and is counted in seconds, so the count of
  // kRequestLimit has to be in seconds as well.
  curl_easy_setopt(static_cast<CURL*>(http->get()), CURLOPT_TIMEOUT,
                   static_cast<long>(kRequestLimit.count()));
  return Api(std::move(base), std::move(token), std::move(*http), environment);
}

// Returns whatever JSON came with a success status, even a reply that says "ok": false. Callers
// that want such a reply turned into an error use call; open_direct_message needs it untouched.
karvo::Result<Json> Api::send(std::string_view method, const Params& params) {
  karvo_http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/{}", base_, method);
  request.headers = {fmt::format("Authorization: Bearer {}", token_),
                     "Content-Type: application/x-www-form-urlencoded"};
  request.body = form_body(params);
  for (int attempt = 1;; ++attempt) {
    auto reply = karvo_http::perform(http_, request);
    if (!reply) {
      return karvo::fail(fmt::format("can't reach Slack ({}): {}", method, reply.error()));
    }
    if (reply->status == kStatusTooManyRequests) {
      const std::uint64_t seconds = retry_after_seconds(header(*reply, "Retry-After"));
      // There is at most one retry: a second 429 fails whatever wait it asks for, and a first one
      // fails when the wait is above kMaxRetryWaitSeconds. A wait of exactly that length is still
      // slept through.
      if (attempt > 1 || seconds > kMaxRetryWaitSeconds) {
        return karvo::fail(fmt::format(
            "Slack is rate-limiting {} (retry after {}s); try again later", method, seconds));
      }
      environment_->log(fmt::format("Slack rate-limited {}; retrying in {}s", method, seconds));
      environment_->sleep(std::chrono::seconds(seconds));
      continue;
    }
    // Other HTTP errors and failed transfers end the call at once, without another attempt.
    if (!is_success(reply->status)) {
      return karvo::fail(fmt::format("Slack {} returned HTTP {}", method, reply->status));
    }
    try {
      // Json::parse throws on malformed text; the catch turns that into an ordinary failure, so no
      // exception leaves send for it.
      return Json::parse(reply->body);
    } catch (const nlohmann::json::exception& error) {
      return karvo::fail(
          fmt::format("Slack {} returned something that isn't JSON: {}", method, error.what()));
    }
  }
}

// Only a boolean `ok` that is true counts as success. A missing `ok`, the string "true" or a reply
// that isn't an object goes to explain.
karvo::Result<Json> Api::call(std::string_view method, const Params& params, const Target& target) {
  auto reply = send(method, params);
  if (!reply) return reply;
  if (reply->is_object()) {
    const auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return reply;
  }
  return karvo::fail(explain(method, *reply, target));
}

karvo::Result<void> Api::upload(const std::string& url, const std::string& bytes) {
  karvo_http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/octet-stream"};
  // An empty body would go without one; the raw bytes are the whole upload.
  request.read_body = [&bytes, offset = std::size_t{0}](char* buffer, std::size_t size) mutable {
    // Hands out the next piece and returns 0 at the end: 10 bytes through a 4-byte buffer go as 4,
    // 4, 2, then 0. The offset never rewinds, so the request is good for one pass, and `bytes` has
    // to outlive it because it is captured by reference.
    const std::size_t count = std::min(size, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, count, buffer);
    offset += count;
    return count;
  };
  request.body_bytes = bytes.size();
  auto reply = karvo_http::perform(http_, request);
  if (!reply) return karvo::fail(reply.error());
  if (!is_success(reply->status)) return karvo::fail(fmt::format("HTTP {}", reply->status));
  return {};
}

}  // namespace karvo_slack
