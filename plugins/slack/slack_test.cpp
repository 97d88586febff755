/*
 * Checks what the Slack plugin computes without sending a request: error texts, Retry-After
 * values, trimmed targets, option checks and declared fields. The table tests name the current row
 * with SCOPED_TRACE, so a failure shows which input broke. Slack objects get an empty Environment,
 * whose `log` and `sleep` are empty functions; calling either would throw std::bad_function_call,
 * so only methods that need neither fit here.
 */
#include "plugins/slack/slack.h"

#include <gtest/gtest.h>

namespace {

using karvo_slack::explain;
using karvo_slack::Json;
using karvo_slack::Slack;
using karvo_slack::Target;

// Codes match by exact case, so `Invalid_Auth` gets the general message. An absent or non-string
// `error`, or a reply that is no object, is reported as unknown_error, and a missing `needed`
// shows as `?`.
TEST(Explain, GivesEachCodeItsMessage) {
  const Target channel{Target::Kind::Channel, "#reports"};
  const Target user{Target::Kind::User, "U1"};
  const struct {
    const char* reply;
    // A reference, so `channel` and `user` must be declared before the table and live as long as
    // it.
    const Target& target;
    const char* expected;
  } cases[] = {
      {R"({"ok":false,"error":"invalid_auth"})", channel,
       "Slack rejected the bot token (invalid_auth); check `token` in the profile"},
      {R"({"ok":false,"error":"token_revoked"})", user,
       "Slack rejected the bot token (token_revoked); check `token` in the profile"},
      {R"({"ok":false,"error":"is_archived"})", channel, "channel #reports is archived"},
      {R"({"ok":false,"error":"missing_scope","needed":"files:write"})", channel,
       "the bot token lacks the `files:write` scope that files.upload needs; add it in the Slack "
       "app's OAuth "
       "settings and reinstall the app"},
      {R"({"ok":false,"error":"missing_scope"})", channel,
       "the bot token lacks the `?` scope that files.upload needs; add it in the Slack app's OAuth "
       "settings and "
       "reinstall the app"},
      {R"({"ok":false,"error":"not_in_channel"})", channel,
       "the bot isn't a member of channel #reports; invite it there (/invite @your-bot) first"},
      {R"({"ok":false,"error":"users_not_found"})", user, "Slack can't find user U1"},
      {R"({"ok":false,"error":"channel_not_found"})", channel,
       "Slack can't find channel #reports, or the bot can't see it"},
      {R"({"ok":false,"error":"messages_tab_disabled"})", user,
       "the Slack app can't message user U1: turn on App Home > Messages Tab in the app's "
       "settings, then reinstall "
       "the app"},
      {R"({"ok":false,"error":"Invalid_Auth"})", channel,
       "Slack files.upload failed for channel #reports: Invalid_Auth"},
      {R"({"ok":false})", channel, "Slack files.upload failed for channel #reports: unknown_error"},
      {R"({"ok":false,"error":7})", user, "Slack files.upload failed for user U1: unknown_error"},
      {R"([1,2])", user, "Slack files.upload failed for user U1: unknown_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(explain("files.upload", Json::parse(c.reply), c.target), c.expected);
  }
}

// 18446744073709551616 is 2^64, one more than a uint64_t holds, so it counts as 1 instead of
// wrapping to 0. 120 comes back unchanged although it exceeds kMaxRetryWaitSeconds: this function
// reads the value and doesn't apply the limit.
TEST(RetryAfterSeconds, ReadsUnsignedDecimalsAndCountsTheRestAsOne) {
  const struct {
    std::optional<std::string> value;
    std::uint64_t expected;
  } cases[] = {
      {"2", 2},       {"0", 0},
      {"+7", 7},      {" 30\t", 30},
      {"120", 120},   {std::nullopt, 1},
      {"soon", 1},    {"", 1},
      {"-3", 1},      {"1.5", 1},
      {"++2", 1},     {"2 3", 1},
      {"\u00e92", 1}, {"18446744073709551616", 1},
      {"5\x01", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(missing)"));
    EXPECT_EQ(karvo_slack::retry_after_seconds(c.value), c.expected);
  }
}

TEST(TargetFrom, TrimsAndRefusesOtherKinds) {
  const Json options =
      Json::parse(R"({"a":"  C0ABC\t","b":"   ","c":null,"d":5,"e":["C1"],"f":"\u00a0#x\u3000"})");
  const auto a = Target::from(options, "a");
  ASSERT_TRUE(a);
  // Here `*a` is the optional; comparing it with a literal is also false when it is empty, so no
  // second dereference is needed.
  EXPECT_EQ(*a, "C0ABC");
  for (const char* key : {"b", "c", "missing"}) {
    SCOPED_TRACE(key);
    const auto none = Target::from(options, key);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_EQ(Target::from(options, "d").error(), "slack option `d` must be a string, got 5");
  EXPECT_EQ(Target::from(options, "e").error(), "slack option `e` must be a string, got [\"C1\"]");
  EXPECT_EQ(*Target::from(options, "f"), "#x");
}

TEST(SlackValidate, RefusesChannelAndUserTogetherOnly) {
  const Slack slack({});
  const struct {
    const char* options;
    bool refused;
  } cases[] = {
      {R"({"channel":"C1","user":"U1"})", true}, {R"({"channel":"  ","user":"U1"})", false},
      {R"({"channel":"C1","user":""})", false},  {R"({"channel":"C1"})", false},
      {R"({"channel":5,"user":"U1"})", false},   {R"({})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto errors = slack.validate(Json::parse(c.options));
    if (c.refused) {
      EXPECT_EQ(errors, std::vector<std::string>{
                            "give the slack destination either `channel` or `user`, not both"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST(SlackDescriptor, DeclaresItsFieldsInOrder) {
  const Slack slack({});
  const auto fields = slack.connection_fields();
  // Must stop the test on a wrong size, since the lines below index both elements.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "token");
  EXPECT_TRUE(fields[0].required);
  EXPECT_TRUE(fields[0].secret);
  EXPECT_EQ(fields[0].description, "bot token (xoxb-...)");
  EXPECT_EQ(fields[1].name, "channel");
  EXPECT_FALSE(fields[1].required);
  std::vector<std::string> names;
  for (const auto& option : slack.options()) names.push_back(option.name);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(names, (std::vector<std::string>{"channel", "user", "message"}));
  EXPECT_EQ(karvo_slack::capabilities(), std::vector<std::string>{"multi_file"});
}

}  // namespace
