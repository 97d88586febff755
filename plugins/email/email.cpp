// Implementation details: the descriptor, the option check and a delivery
// in its order: plan (recipients, limit, files, texts), message, settings,
// send. Everything before the send is offline.
#include "plugins/email/email.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-protocol/options/show.h"
#include "plugins/email/mime.h"
#include "plugins/email/smtp.h"

namespace karvo_email {
namespace {

using karvo_protocol::msg::ConnectionField;
using karvo_protocol::msg::OptionField;
using karvo_protocol::msg::OptionType;

/// A value the host still renders, checked once it has been.
bool holds_template(const Json& value) {
  // Only a string can hold a template; a number, an object or null gives false and goes on to the
  // address check.
  const auto is_template_text = [](const Json& text) {
    return text.is_string() &&
           karvo_protocol::options::is_template(text.get_ref<const std::string&>());
  };
  // One templated entry makes the whole list count as templated, so its fixed entries go unchecked
  // in validate too. An empty list gives false and is checked as it stands.
  if (value.is_array()) return std::any_of(value.begin(), value.end(), is_template_text);
  return is_template_text(value);
}

// Counts entries, not distinct people: an address that stands in both `to` and `cc` counts twice,
// just as envelope_of lists it twice.
std::size_t count(const Recipients& recipients) {
  return recipients.to.size() + recipients.cc.size() + recipients.bcc.size();
}

// The envelope is the only place where bcc addresses reach the server, since compose writes no Bcc
// field. A new recipient list has to be added both here and in count, or it gets no mail or is
// left out of the reported total.
Envelope envelope_of(const Recipients& recipients) {
  Envelope envelope{recipients.from.address, {}};
  for (const auto* list : {&recipients.to, &recipients.cc, &recipients.bcc}) {
    for (const Mailbox& mailbox : *list) envelope.recipients.push_back(mailbox.address);
  }
  return envelope;
}

}  // namespace

std::vector<std::string> capabilities() { return {"multi_file"}; }

std::vector<ConnectionField> Email::connection_fields() const {
  ConnectionField tls = ConnectionField::make("tls", "starttls, implicit or none");
  tls.default_value = "starttls";
  ConnectionField password = ConnectionField::make("password", "SMTP password");
  password.secret = true;
  ConnectionField limit =
      ConnectionField::make("max_attachment_mb", "largest total attachment size to send");
  // The same number as kDefaultLimitMb, which size_limit_mb uses when the key is missing; change
  // both together.
  limit.default_value = 20;
  ConnectionField accept_invalid =
      ConnectionField::make("tls_accept_invalid_certs", "accept a self-signed server certificate");
  accept_invalid.default_value = false;
  return {
      ConnectionField::make("host", "SMTP server host", true),
      ConnectionField::make("port", "SMTP port (587 for starttls, 465 for implicit TLS)"),
      std::move(tls),
      ConnectionField::make("username", "SMTP username"),
      std::move(password),
      ConnectionField::make("from", "sender address, e.g. \"Reports <reports@example.com>\"", true),
      ConnectionField::make("to", "default recipients when a report names none"),
      ConnectionField::make("cc", "default cc recipients"),
      ConnectionField::make("bcc", "default bcc recipients"),
      std::move(limit),
      std::move(accept_invalid)};
}

std::vector<OptionField> Email::options() const {
  return {OptionField::make("to", OptionType::Strings,
                            "recipients: an address, a comma-separated string or a list"),
          OptionField::make("cc", OptionType::Strings, "cc recipients"),
          OptionField::make("bcc", OptionType::Strings, "bcc recipients"),
          OptionField::make("subject", OptionType::String, "the subject line"),
          OptionField::make("body", OptionType::String, "the message text"),
          OptionField::make("attachment_name", OptionType::String,
                            "the attachment's file name (single-file outputs)")};
}

// Gathers at most one error for each of the three keys instead of stopping at the first. It sees
// the options alone, so nothing from the profile is checked here.
std::vector<std::string> Email::validate(const Json& options) const {
  std::vector<std::string> errors;
  if (!options.is_object()) return errors;
  for (const char* key : {"to", "cc", "bcc"}) {
    const auto found = options.find(key);
    // A missing key is no error, because the profile may supply that list at delivery.
    if (found == options.end() || holds_template(*found)) continue;
    auto parsed = addresses(*found, key);
    if (!parsed) errors.push_back(std::move(parsed).error());
  }
  return errors;
}

// Each step returns at its first failure, and the send comes last, so a bad recipient, an
// oversized file or a wrong setting leaves the server untouched.
karvo::Result<std::string> Email::deliver_files(const karvo_protocol::plugin::Delivery& delivery) {
  auto plan = Plan::create(delivery);
  if (!plan) return karvo::fail(std::move(plan).error());
  auto message = compose(*plan, environment_.now());
  if (!message) return karvo::fail(fmt::format("can't build the email: {}", message.error()));
  auto smtp = Smtp::from(delivery.connection);
  if (!smtp) return karvo::fail(std::move(smtp).error());
  // The envelope decides who receives the message; the To and Cc fields in the text are for
  // display.
  auto sent = smtp->send(envelope_of(plan->recipients), message->text, environment_.roots);
  if (!sent) return karvo::fail(std::move(sent).error());
  // This is the number of addresses in the plan, worded as "1 recipient" or "3 recipients".
  const std::size_t recipients = count(plan->recipients);
  return fmt::format("email {} to {} recipient{}", message->message_id, recipients,
                     recipients == 1 ? "" : "s");
}

}  // namespace karvo_email
