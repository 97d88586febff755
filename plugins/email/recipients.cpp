// Implementation details: option values replace the profile's key by key and
// are never merged with them, so a report naming its own `to` still gets the
// profile's `cc` and `bcc`, and `to: null` means no To at all.
#include <fmt/format.h>

#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/plugin/connection_values.h"
#include "karvo-text/unicode.h"
#include "plugins/email/email.h"

namespace karvo_email {
namespace {

using karvo_protocol::msg::dump_compact;

// Null when the key is missing or `object` isn't a JSON object. A key holding null still gives a
// pointer, which lets callers tell null from absent.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

karvo::Result<std::vector<Mailbox>> parse_pieces(const std::vector<std::string_view>& pieces,
                                                 std::string_view key) {
  std::vector<Mailbox> mailboxes;
  for (const std::string_view piece : pieces) {
    if (karvo_text::unicode::trim(piece).empty()) continue;
    auto mailbox = parse_mailbox(piece, key);
    if (!mailbox) return karvo::fail(std::move(mailbox).error());
    mailboxes.push_back(std::move(*mailbox));
  }
  return mailboxes;
}

/// The options' value when the key is there, else the profile's; nothing for absent or null.
karvo::Result<std::vector<Mailbox>> recipients_of(const Json& connection, const Json& options,
                                                  std::string_view key) {
  const Json* value = member(options, key);
  // The profile is asked only when the options lack the key. An empty text or list in the options
  // therefore also replaces the profile's value.
  if (value == nullptr) value = member(connection, key);
  if (value == nullptr || value->is_null()) return std::vector<Mailbox>();
  return addresses(*value, key);
}

}  // namespace

// Three outcomes: a failure for a value of another kind, an empty optional for absent or null, and
// the text unchanged otherwise. An empty text is a value, not an absence.
karvo::Result<std::optional<std::string>> option_str(const Json& options, std::string_view key) {
  const Json* value = member(options, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return karvo::fail(
        fmt::format("email option `{}` must be a string, got {}", key, dump_compact(*value)));
  }
  return std::optional<std::string>(value->get<std::string>());
}

karvo::Result<std::vector<Mailbox>> addresses(const Json& value, std::string_view key) {
  // The pieces are views into the strings of `value`, which stays alive for the whole call, so
  // nothing is copied for the split.
  std::vector<std::string_view> pieces;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      // Without a further comma the length is huge, and substr cuts it to the rest of the text.
      // `a,b` gives `a` from 0 and `b` from 2. Quotes aren't looked at, so a name holding a comma
      // has to come as a list element.
      pieces.emplace_back(std::string_view(text).substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return parse_pieces(pieces, key);
  }
  if (!value.is_array()) {
    return karvo::fail(
        fmt::format("`{}` must be an address or a list, got {}", key, dump_compact(value)));
  }
  for (const Json& element : value) {
    if (!element.is_string()) {
      return karvo::fail(
          fmt::format("`{}` entries must be strings, got {}", key, dump_compact(element)));
    }
    // List elements are kept whole, commas included.
    pieces.emplace_back(element.get_ref<const std::string&>());
  }
  return parse_pieces(pieces, key);
}

// The sender comes from the profile alone. It is checked before the recipients, so a bad `from` is
// reported first.
karvo::Result<Recipients> resolve_recipients(const Json& connection, const Json& options) {
  auto from_text = karvo_protocol::plugin::conn_required(connection, "from");
  if (!from_text) return karvo::fail(std::move(from_text).error());
  auto from = parse_mailbox(*from_text, "from");
  if (!from) return karvo::fail(std::move(from).error());
  Recipients recipients{std::move(*from), {}, {}, {}};
  // The order to, cc, bcc decides which error is reported when several are bad. An address found
  // in two lists stays in both.
  for (auto [key, list] :
       {std::pair{"to", &recipients.to}, {"cc", &recipients.cc}, {"bcc", &recipients.bcc}}) {
    auto found = recipients_of(connection, options, key);
    if (!found) return karvo::fail(std::move(found).error());
    *list = std::move(*found);
  }
  // One filled list is enough: a mail with only `bcc` is accepted.
  if (recipients.to.empty() && recipients.cc.empty() && recipients.bcc.empty()) {
    return karvo::fail(
        "no recipients: give the destination `to:` (or `cc:`/`bcc:`), or a default `to` in the "
        "profile");
  }
  return recipients;
}

}  // namespace karvo_email
