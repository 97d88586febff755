/*
 * Checks the way from written addresses to the recipients of a mail. The tests climb step by step:
 * a single mailbox, a text or list of them, the options that are plain texts, and then the merge
 * of profile and options into To, Cc and Bcc. The last two look at the Email plugin itself, at its
 * early check of options and at the fields it declares. The tables compare whole results and whole
 * error messages, so a reworded message fails here.
 */
#include <gtest/gtest.h>

#include "plugins/email/email.h"

namespace {

using karvo_email::Json;
using karvo_email::Mailbox;

TEST(ParseMailbox, ReadsBothFormsWithTheirNames) {
  const struct {
    const char* text;
    Mailbox expected;
  } cases[] = {
      {"ops@example.com", {std::nullopt, "ops@example.com"}},
      {"  ops@example.com\t", {std::nullopt, "ops@example.com"}},
      {"Ops Team <ops@example.com>", {"Ops Team", "ops@example.com"}},
      {"\"Ops, Team\" <ops@example.com>", {"Ops, Team", "ops@example.com"}},
      {"\"Say \\\"hi\\\"\" <a@b.c>", {"Say \"hi\"", "a@b.c"}},
      {"John Q. Public <jqp@example.org>", {"John Q. Public", "jqp@example.org"}},
      {"<ops@example.com>", {std::nullopt, "ops@example.com"}},
      {"J\u00f6rg M\u00fcller <jm@example.de>", {"J\u00f6rg M\u00fcller", "jm@example.de"}},
      {"first.last+tag@sub.example.com", {std::nullopt, "first.last+tag@sub.example.com"}},
      {"\"odd local\"@example.com", {std::nullopt, "\"odd local\"@example.com"}},
      {"root@[127.0.0.1]", {std::nullopt, "root@[127.0.0.1]"}},
      {"me@localhost", {std::nullopt, "me@localhost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mailbox = karvo_email::parse_mailbox(c.text, "to");
    ASSERT_TRUE(mailbox) << mailbox.error();
    EXPECT_EQ(*mailbox, c.expected);
  }
}

// The whole text must be exactly one mailbox, so a second address after a comma is refused here;
// splitting is left to `addresses`. Text with a control character is shown in double quotes with
// escapes, so the message itself stays on one line. The character named is the first one found:
// U+000D for a CR LF pair.
TEST(ParseMailbox, RefusesWhatIsntOneMailbox) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"nonsense", "`to`: `nonsense` isn't a valid email address (it has no `@`)"},
      {"", "`to`: `` isn't a valid email address (it is empty)"},
      {"@example.com",
       "`to`: `@example.com` isn't a valid email address (nothing valid before `@`)"},
      {"ops@", "`to`: `ops@` isn't a valid email address (nothing valid after `@`)"},
      {"a..b@example.com",
       "`to`: `a..b@example.com` isn't a valid email address (nothing valid before `@`)"},
      {"a b@example.com",
       "`to`: `a b@example.com` isn't a valid email address (unexpected ` ` in the address)"},
      {"Ops <ops@example.com",
       "`to`: `Ops <ops@example.com` isn't a valid email address (`<` isn't closed by `>`)"},
      {"Ops <ops@example.com> x",
       "`to`: `Ops <ops@example.com> x` isn't a valid email address (unexpected `x` after `>`)"},
      {"a@b.c, d@e.f",
       "`to`: `a@b.c, d@e.f` isn't a valid email address (unexpected `,` after the address)"},
      {"\"open <a@b.c>",
       "`to`: `\"open <a@b.c>` isn't a valid email address (a quoted string isn't closed)"},
      {"j\u00f6rg@example.de",
       "`to`: `j\u00f6rg@example.de` isn't a valid email address (the address isn't ASCII)"},
      {"Evil\r\nBcc: x@y.z <a@b.c>",
       "`to`: \"Evil\\r\\nBcc: x@y.z <a@b.c>\" isn't a valid email address (it holds a control "
       "character (U+000D))"},
      {"a@b.c\nRCPT TO:<x@y.z>",
       "`to`: \"a@b.c\\nRCPT TO:<x@y.z>\" isn't a valid email address (it holds a control "
       "character (U+000A))"},
      {"\xff@b.c", "`to`: `\xff@b.c` isn't a valid email address (it isn't valid UTF-8)"},
      {"root@[127.0.0.1",
       "`to`: `root@[127.0.0.1` isn't a valid email address (a domain in `[ ]` isn't closed or "
       "holds `[`, `]` or `\\`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mailbox = karvo_email::parse_mailbox(c.text, "to");
    ASSERT_FALSE(mailbox);
    EXPECT_EQ(mailbox.error(), c.error);
  }
}

// A text made of `,` and blanks gives only blank pieces, hence an empty list and no error. The
// quoted name with a comma works as a list element but would be torn apart in a text, where the
// split comes before any quotes are read.
TEST(Addresses, SplitsTextsAtCommasButNotListElements) {
  const struct {
    const char* value;
    std::vector<Mailbox> expected;
  } cases[] = {
      {R"("Ops Team <ops@example.com>, boss@example.com")",
       {{"Ops Team", "ops@example.com"}, {std::nullopt, "boss@example.com"}}},
      {R"(["a@example.com", "b@example.com"])",
       {{std::nullopt, "a@example.com"}, {std::nullopt, "b@example.com"}}},
      {R"("a@example.com,")", {{std::nullopt, "a@example.com"}}},
      {R"("")", {}},
      {R"(" , ,, ")", {}},
      {R"([" ", "\"Last, First\" <lf@example.com>"])", {{"Last, First", "lf@example.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto list = karvo_email::addresses(Json::parse(c.value), "to");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, c.expected);
  }
}

TEST(Addresses, RefusesOtherKindsAndBadPieces) {
  const struct {
    const char* value;
    const char* key;
    const char* error;
  } cases[] = {
      {R"("ops@example.com, nonsense")", "to",
       "`to`: `nonsense` isn't a valid email address (it has no `@`)"},
      {R"([1])", "cc", "`cc` entries must be strings, got 1"},
      {R"(["a@b.c", {"x": 1}])", "cc", "`cc` entries must be strings, got {\"x\":1}"},
      {R"(true)", "bcc", "`bcc` must be an address or a list, got true"},
      {R"(null)", "to", "`to` must be an address or a list, got null"},
      {R"({"a": "b@c.d"})", "to", "`to` must be an address or a list, got {\"a\":\"b@c.d\"}"},
      {R"(["a@b.c,d@e.f"])", "to",
       "`to`: `a@b.c,d@e.f` isn't a valid email address (unexpected `,` after the address)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto list = karvo_email::addresses(Json::parse(c.value), c.key);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST(OptionStr, GivesTextsUnchangedAndRefusesOtherKinds) {
  const Json options =
      Json::parse(R"({"subject": "  Q2 ", "body": "", "none": null, "n": 5, "l": ["x"]})");
  // The first star opens the result and the second the optional inside it. Blanks at the ends
  // survive.
  EXPECT_EQ(**karvo_email::option_str(options, "subject"), "  Q2 ");
  EXPECT_EQ(**karvo_email::option_str(options, "body"), "");
  // With a single star the optional itself is tested, so null and a missing key both have to be a
  // success without a value.
  EXPECT_FALSE(*karvo_email::option_str(options, "none"));
  EXPECT_FALSE(*karvo_email::option_str(options, "missing"));
  EXPECT_EQ(karvo_email::option_str(options, "n").error(),
            "email option `n` must be a string, got 5");
  EXPECT_EQ(karvo_email::option_str(options, "l").error(),
            "email option `l` must be a string, got [\"x\"]");
}

// Each key is decided alone: an own `to` leaves the profile's `cc` and `bcc` in place, while an
// empty text or list clears just its own key. The same address in To and Cc is kept twice.
TEST(ResolveRecipients, OptionsReplaceProfileValuesKeyByKey) {
  const Json profile = Json::parse(
      R"({"from": "Reports <reports@example.com>", "to": "boss@example.com", "cc": "cc@example.com",
          "bcc": ["audit@example.com"]})");
  const struct {
    const char* name;
    const char* options;
    std::vector<std::string> to, cc, bcc;
  } cases[] = {
      {"profile only", "{}", {"boss@example.com"}, {"cc@example.com"}, {"audit@example.com"}},
      {"own to",
       R"({"to": "team@example.com"})",
       {"team@example.com"},
       {"cc@example.com"},
       {"audit@example.com"}},
      {"to null", R"({"to": null})", {}, {"cc@example.com"}, {"audit@example.com"}},
      {"empty cc", R"({"cc": "", "bcc": []})", {"boss@example.com"}, {}, {}},
      {"duplicates stay",
       R"({"to": "x@example.com", "cc": "x@example.com"})",
       {"x@example.com"},
       {"x@example.com"},
       {"audit@example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto recipients = karvo_email::resolve_recipients(profile, Json::parse(c.options));
    ASSERT_TRUE(recipients) << recipients.error();
    EXPECT_EQ(recipients->from, (Mailbox{"Reports", "reports@example.com"}));
    // The expected lists hold bare addresses, so display names are left out of this comparison;
    // only the sender is compared with its name.
    const auto addresses_of = [](const std::vector<Mailbox>& list) {
      std::vector<std::string> texts;
      for (const Mailbox& mailbox : list) texts.push_back(mailbox.address);
      return texts;
    };
    EXPECT_EQ(addresses_of(recipients->to), c.to);
    EXPECT_EQ(addresses_of(recipients->cc), c.cc);
    EXPECT_EQ(addresses_of(recipients->bcc), c.bcc);
  }
}

// An empty `from` gives the same message as a missing one. A null `to` hides the profile's `to`,
// which leaves nobody to send to. In the last row the bad `cc` sits in the profile and still
// counts, since the options replace only `to`.
TEST(ResolveRecipients, ErrorsOfSenderAndRecipients) {
  const struct {
    const char* profile;
    const char* options;
    const char* error;
  } cases[] = {
      {R"({"to": "a@b.c"})", "{}", "the profile output needs a `from` field"},
      {R"({"from": "", "to": "a@b.c"})", "{}", "the profile output needs a `from` field"},
      {R"({"from": "reports"})", R"({"to": "a@b.c"})",
       "`from`: `reports` isn't a valid email address (it has no `@`)"},
      {R"({"from": "r@b.c"})", R"({"to": ""})",
       "no recipients: give the destination `to:` (or `cc:`/`bcc:`), or a default `to` in the "
       "profile"},
      {R"({"from": "r@b.c", "to": "a@b.c"})", R"({"to": null})",
       "no recipients: give the destination `to:` (or `cc:`/`bcc:`), or a default `to` in the "
       "profile"},
      {R"({"from": "r@b.c"})", R"({"cc": [1]})", "`cc` entries must be strings, got 1"},
      {R"({"from": "r@b.c"})", R"({"to": "a@b.c", "bcc": true})",
       "`bcc` must be an address or a list, got true"},
      {R"({"from": "r@b.c", "cc": 7})", R"({"to": "a@b.c"})",
       "`cc` must be an address or a list, got 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto recipients =
        karvo_email::resolve_recipients(Json::parse(c.profile), Json::parse(c.options));
    ASSERT_FALSE(recipients);
    EXPECT_EQ(recipients.error(), c.error);
  }
}

// A value with template marks can't be judged before it is rendered, so it gives no error; one
// such element spares its whole list, even the `nonsense` beside it. A `subject` of the wrong kind
// isn't reported here. Null is an error, unlike in `resolve_recipients`, where it means an empty
// list.
TEST(EmailValidate, ChecksRenderedRecipientOptionsOnly) {
  const karvo_email::Email email({});
  const struct {
    const char* options;
    std::vector<std::string> errors;
  } cases[] = {
      {R"({"to": "{{ var('to') }}"})", {}},
      {R"({"to": ["{% if x %}a@b.c{% endif %}", "nonsense"]})", {}},
      {R"({"to": "a@b.c", "subject": 5})", {}},
      {R"({"to": null})", {"`to` must be an address or a list, got null"}},
      {R"({"bcc": "nonsense", "to": "x", "cc": [1]})",
       {"`to`: `x` isn't a valid email address (it has no `@`)",
        "`cc` entries must be strings, got 1",
        "`bcc`: `nonsense` isn't a valid email address (it has no `@`)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // All bad keys are reported, not just the first, and in the order to, cc, bcc whatever the
    // order in the JSON.
    EXPECT_EQ(email.validate(Json::parse(c.options)), c.errors);
  }
}

// The order of the names is part of the check, so a new field has to be added here at its place.
TEST(EmailDescriptor, DeclaresItsFieldsInOrder) {
  const karvo_email::Email email({});
  std::vector<std::string> names;
  for (const auto& field : email.connection_fields()) names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "port", "tls", "username", "password", "from",
                                             "to", "cc", "bcc", "max_attachment_mb",
                                             "tls_accept_invalid_certs"}));
  const auto fields = email.connection_fields();
  // The numbers are positions in the list of names above: 0 is `host`, 2 `tls`, 4 `password`, 5
  // `from`, 9 `max_attachment_mb` and 10 `tls_accept_invalid_certs`. A field put in between moves
  // them.
  EXPECT_TRUE(fields[0].required);
  EXPECT_TRUE(fields[4].secret);
  EXPECT_TRUE(fields[5].required);
  EXPECT_EQ(fields[2].default_value, Json("starttls"));
  EXPECT_EQ(fields[9].default_value, Json(20));
  EXPECT_EQ(fields[10].default_value, Json(false));
  names.clear();
  for (const auto& option : email.options()) names.push_back(option.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"to", "cc", "bcc", "subject", "body", "attachment_name"}));
}

}  // namespace
