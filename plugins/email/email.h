// The e-mail destination: all files of a delivery as attachments of one
// message, sent through one SMTP connection. Sender and recipients come from
// the options, key by key, else from the profile. Every check (addresses,
// sizes, settings) runs before the connection is opened, so a failed check
// sends nothing. All attachments are held in memory together.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-http/client.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_email {

using Json = karvo_protocol::msg::Json;

constexpr const char* kPluginName = "email";
constexpr const char* kPluginVersion = "0.0.1-alpha-12";
/// The unit of `max_attachment_mb`.
constexpr double kBytesPerMb = 1048576.0;
constexpr double kDefaultLimitMb = 20;

/// What a delivery takes from the process: the authorities to trust and the
/// clock for the Date field.
struct Environment {
  karvo_http::TlsRoots roots;
  std::function<std::chrono::system_clock::time_point()> now;
};

/// "multi_file": the host sends every file of a delivery in one request.
std::vector<std::string> capabilities();

/// An address with an optional display name. The address is ASCII as written
/// (a quoted local part keeps its quotes); the name is UTF-8, unquoted. No
/// part holds a control character.
struct Mailbox {
  std::optional<std::string> name;
  std::string address;

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

/// Nothing for absent or null; the text unchanged; or "email option `{}`
/// must be a string, got {}".
karvo::Result<std::optional<std::string>> option_str(const Json& options, std::string_view key);

/// A bare address or "name <address>", trimmed first; fails with
/// "`{key}`: `{text}` isn't a valid email address ({reason})".
karvo::Result<Mailbox> parse_mailbox(std::string_view text, std::string_view key);

/// A comma-separated text or a list of texts; blank pieces are dropped.
karvo::Result<std::vector<Mailbox>> addresses(const Json& value, std::string_view key);

struct Recipients {
  Mailbox from;
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
  std::vector<Mailbox> bcc;
};

/// The profile's `from`; `to`, `cc` and `bcc` each from the options when the
/// key is there (null meaning none), else from the profile; at least one recipient.
karvo::Result<Recipients> resolve_recipients(const Json& connection, const Json& options);

/// The content type an attachment name's extension implies.
std::string_view content_type(std::string_view name);

struct Attachment {
  std::string name;
  std::string bytes;
};

/// The message of one delivery, before it is written out.
struct Plan {
  Recipients recipients;
  std::string subject;
  std::string body;
  std::vector<Attachment> attachments;

  /// Sizes are checked against `max_attachment_mb` before any file is read.
  static karvo::Result<Plan> create(const karvo_protocol::plugin::Delivery& delivery);
};

class Email final : public karvo_protocol::plugin::Destination {
 public:
  explicit Email(Environment environment) : environment_(std::move(environment)) {}

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  std::vector<karvo_protocol::msg::OptionField> options() const override;
  std::vector<std::string> validate(const Json& options) const override;
  karvo::Result<std::string> deliver_files(
      const karvo_protocol::plugin::Delivery& delivery) override;

 private:
  Environment environment_;
};

}  // namespace karvo_email
