// The Slack destination: all files of a delivery shared in one message, in a
// channel or in a direct message, through the Web API's external uploads.
// The bot token travels only in `Authorization` to the API base: never to an
// upload address, never into a message or a log line. Nothing outlives a
// delivery; every request blocks the one thread until its reply or its limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_slack {

using Json = karvo_protocol::msg::Json;

constexpr const char* kPluginName = "slack";
constexpr const char* kPluginVersion = "0.0.1-alpha-12";
/// Used when the profile's `api_url` is absent or empty.
constexpr const char* kPublicApiBase = "https://slack.com/api";
/// Each whole request, upload included, from connecting to the last body byte.
constexpr std::chrono::seconds kRequestLimit{300};
/// A rate limit asking for a longer wait than this fails at once.
constexpr std::uint64_t kMaxRetryWaitSeconds = 60;

/// What a delivery takes from the process: the authorities to trust, where log
/// lines go (standard error) and how to wait; tests record the last two.
struct Environment {
  karvo_http::TlsRoots roots;
  std::function<void(std::string_view line)> log;
  std::function<void(std::chrono::seconds)> sleep;
};

/// "multi_file": the host sends every file of a delivery in one request.
std::vector<std::string> capabilities();

/// Where a delivery goes: a channel (an ID, or a name written "#name") or the
/// direct message with a user; the text is trimmed.
struct Target {
  enum class Kind { Channel, User };
  Kind kind;
  std::string text;

  /// Nothing for an absent, null or blank option; a trimmed text; or
  /// "slack option `{}` must be a string, got {}".
  static karvo::Result<std::optional<std::string>> from(const Json& options, std::string_view key);
  /// "channel {}" or "user {}".
  std::string describe() const;
};

/// Form parameters in the order they are sent.
using Params = std::vector<std::pair<std::string, std::string>>;

/// Seconds a 429 reply asks to wait: its Retry-After as an unsigned decimal
/// (visible ASCII only, blanks around it and a leading "+" allowed), else 1.
std::uint64_t retry_after_seconds(const std::optional<std::string>& value);

/// The message for a Web API reply whose "ok" isn't true.
std::string explain(std::string_view method, const Json& reply, const Target& target);

/// The Web API client of one delivery.
class Api {
 public:
  /// `base` loses every trailing "/"; fails when the HTTP client can't be made
  /// or the token holds a control character (it would end the header line).
  static karvo::Result<Api> create(std::string base, std::string token,
                                   const Environment& environment);

  /// One method call, retried once after a rate limit of at most a minute;
  /// the reply as parsed, whatever its "ok".
  karvo::Result<Json> send(std::string_view method, const Params& params);
  /// send, then the reply's verdict: `explain` unless "ok" is true.
  karvo::Result<Json> call(std::string_view method, const Params& params, const Target& target);
  /// The raw bytes to an upload address, without the token; the detail of a
  /// failure is the transport's text or "HTTP {}".
  karvo::Result<void> upload(const std::string& url, const std::string& bytes);

 private:
  Api(std::string base, std::string token, karvo_http::Handle http, const Environment& environment)
      : base_(std::move(base)),
        token_(std::move(token)),
        http_(std::move(http)),
        environment_(&environment) {}

  std::string base_;
  std::string token_;
  karvo_http::Handle http_;
  const Environment* environment_;
};

class Slack final : public karvo_protocol::plugin::Destination {
 public:
  explicit Slack(Environment environment) : environment_(std::move(environment)) {}

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  std::vector<karvo_protocol::msg::OptionField> options() const override;
  std::vector<std::string> validate(const Json& options) const override;
  karvo::Result<std::string> deliver_files(
      const karvo_protocol::plugin::Delivery& delivery) override;

 private:
  Environment environment_;
};

}  // namespace karvo_slack
