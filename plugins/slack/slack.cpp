// Implementation details: the descriptor, the option check and the reading
// of target options. A blank target option counts as absent, so a template
// that rendered empty falls back to the other option or the profile.
#include "plugins/slack/slack.h"

#include <fmt/format.h>

#include "karvo-protocol/msg/json_read.h"
#include "karvo-text/unicode.h"

namespace karvo_slack {
namespace {

using karvo_protocol::msg::ConnectionField;
using karvo_protocol::msg::OptionField;
using karvo_protocol::msg::OptionType;

// Counts a value only when Target::from would return text for it. A value of another type is not
// given here, so {"channel":5,"user":"U1"} passes validate, while Target::from fails on the
// channel.
bool is_given(const Json& options, const char* key) {
  if (!options.is_object()) return false;
  auto found = options.find(key);
  return found != options.end() && found->is_string() &&
         !karvo_text::unicode::trim(found->get_ref<const std::string&>()).empty();
}

}  // namespace

std::vector<std::string> capabilities() { return {"multi_file"}; }

// The Result says whether the option was readable and the optional whether it holds text, so a
// caller must test both: a success may still carry no target.
karvo::Result<std::optional<std::string>> Target::from(const Json& options, std::string_view key) {
  if (!options.is_object()) return std::optional<std::string>();
  auto found = options.find(std::string(key));
  if (found == options.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return karvo::fail(fmt::format("slack option `{}` must be a string, got {}", key,
                                   karvo_protocol::msg::dump_compact(*found)));
  }
  // `text` only views the string inside `options`; the copy made on return lets the result outlive
  // the JSON.
  const std::string_view text = karvo_text::unicode::trim(found->get_ref<const std::string&>());
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

std::string Target::describe() const {
  // With no default case, a compiler can warn when a new Kind isn't handled; the return after the
  // switch covers a value that matches no enumerator.
  switch (kind) {
    case Kind::Channel:
      return fmt::format("channel {}", text);
    case Kind::User:
      return fmt::format("user {}", text);
  }
  return text;
}

std::vector<ConnectionField> Slack::connection_fields() const {
  ConnectionField token = ConnectionField::make("token", "bot token (xoxb-...)");
  token.required = true;
  token.secret = true;
  return {std::move(token),
          ConnectionField::make("channel", "default channel ID (C0123) or #name")};
}

std::vector<OptionField> Slack::options() const {
  return {OptionField::make("channel", OptionType::String, "a channel ID (C0123) or #name"),
          OptionField::make("user", OptionType::String, "a user ID (U0123), for a direct message"),
          OptionField::make("message", OptionType::String, "the text posted with the files")};
}

std::vector<std::string> Slack::validate(const Json& options) const {
  // An empty list means the options are accepted. A blank value doesn't count, so a blank
  // `channel` beside a filled `user` passes.
  if (is_given(options, "channel") && is_given(options, "user")) {
    return {"give the slack destination either `channel` or `user`, not both"};
  }
  return {};
}

}  // namespace karvo_slack
