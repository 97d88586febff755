/*
 * Runs connection and env_name without a terminal or a plugin: a ScriptIo feeds prepared answers
 * through a real Prompter, and field() builds the descriptions a plugin would declare. The tests
 * check the returned values and also the full prompt text and the hidden flag of each read, so a
 * change in wording, spacing or order of the questions shows up here. A script that runs out of
 * lines stands for the end of input.
 */
#include "karvo-cli/init/wizard.h"

#include <gtest/gtest.h>

#include "karvo-cli/init/script_io.h"

namespace karvo::init {
namespace {

using karvo_protocol::msg::ConnectionField;
using karvo_protocol::msg::Json;

// The two trailing arguments are set after make(), so most fields can be declared with no default
// and no link to a source.
ConnectionField field(const char* name, const char* description, bool required, bool secret,
                      std::optional<Json> fallback = std::nullopt,
                      std::optional<std::string> same_as = std::nullopt) {
  ConnectionField out = ConnectionField::make(name, description, required, secret);
  out.default_value = std::move(fallback);
  out.same_as_source = std::move(same_as);
  return out;
}

TEST(EnvName, KeepsUpperCaseLettersAndDigits) {
  EXPECT_EQ(env_name("my-db_api.key"), "MY_DB_API_KEY");
  EXPECT_EQ(env_name("warehouse_password"), "WAREHOUSE_PASSWORD");
  // The two bytes of the "ä" give one underscore, not two, and the space gives another.
  EXPECT_EQ(env_name("b\xc3\xa4r 2"), "B_R_2");
}

// Each field covers one kind of default: string, number, none, secret reference and boolean.
// Values are kept as text and not checked against the default's type, so port accepts a host name.
TEST(Connection, AsksEachFieldWithItsDefault) {
  const std::vector<ConnectionField> fields = {
      field("host", "server host name", false, false, Json("localhost")),
      field("port", "server port", false, false, Json(5432)),
      field("user", "user name", true, false),
      field("password", "password", false, true),
      field("token", "", true, true),
      field("ssl", "", false, false, Json(true)),
      field("schema", "schema first on the search path", false, false),
      field("role", "", false, false, Json("reporting")),
  };
  // Ten answers serve eight fields, because user is asked three times: "" and "  " are both
  // refused as empty before "me" is taken. The spaces around db.example.com are trimmed, and the
  // last two answers leave out schema and role.
  ScriptIo io({"", " db.example.com ", "", "  ", "me", "", "s3cret", "", "-", "-"});
  Prompter prompter(io);
  auto values = connection(prompter, "my-db", fields, std::nullopt);
  ASSERT_TRUE(values) << values.error();
  const Connection expected = {
      {"host", "localhost"}, {"port", "db.example.com"},
      {"user", "me"},        {"password", "{{ env_var('MY_DB_PASSWORD') }}"},
      {"token", "s3cret"},   {"ssl", "true"}};
  ASSERT_EQ(values->size(), expected.size());
  // Compared by position, so the order of the fields is tested along with their values.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*values)[i].name, expected[i].name);
    EXPECT_EQ((*values)[i].value, expected[i].value);
  }
  EXPECT_EQ(io.shown,
            "  host\n    server host name\n    [localhost] > "
            "  port\n    server port\n    [5432] > "
            "  user (required)\n    user name\n    > "
            "    `user` is required.\n    > "
            "    `user` is required.\n    > "
            "  password\n    password\n    Type - to leave it out\n    [{{ "
            "env_var('MY_DB_PASSWORD') }}] > "
            "  token (required)\n    [{{ env_var('MY_DB_TOKEN') }}] > "
            "  ssl\n    [true] > "
            "  schema\n    schema first on the search path\n    > "
            "  role\n    [reporting] > ");
  // Only the secret fields are read without echo.
  EXPECT_EQ(io.hidden, (std::vector<bool>{false, false, false, false, false, true, true, false,
                                          false, false}));
}

// host and password are copied from the source. port names the same plugin, but the source has no
// port, so its own default 22 is used. user names another plugin and gets its env_var() reference.
// The copied password is returned as "pw" but shown only as stars.
TEST(Connection, OffersTheSourceValueForAFieldThatNamesTheSource) {
  const Connection source_values = {{"host", "db.internal"}, {"password", "pw"}};
  const SourceContext source{"postgres", "warehouse", source_values};
  const std::vector<ConnectionField> fields = {
      field("host", "", true, false, std::nullopt, "postgres"),
      field("password", "", false, true, std::nullopt, "postgres"),
      field("port", "", false, false, Json(22), "postgres"),
      field("user", "", false, true, std::nullopt, "mysql"),
  };
  ScriptIo io({"", "", "", ""});
  Prompter prompter(io);
  auto values = connection(prompter, "sftp_out", fields, source);
  ASSERT_TRUE(values) << values.error();
  ASSERT_EQ(values->size(), 4u);
  EXPECT_EQ((*values)[0].value, "db.internal");
  EXPECT_EQ((*values)[1].value, "pw");
  EXPECT_EQ((*values)[2].value, "22");
  EXPECT_EQ((*values)[3].value, "{{ env_var('SFTP_OUT_USER') }}");
  EXPECT_EQ(io.shown,
            "  host (required)\n    Enter keeps the value from `warehouse`\n    [db.internal] > "
            "  password\n    Type - to leave it out\n    Enter keeps the value from `warehouse`\n  "
            "  [*****] > "
            "  port\n    [22] > "
            "  user\n    Type - to leave it out\n    [{{ env_var('SFTP_OUT_USER') }}] > ");
}

// The empty script ends input at the first read, so each case shows what a field falls back on. An
// empty default satisfies an optional field, which is then left out, but not a required one.
TEST(Connection, EndOfInputFailsOnlyWhereAnAnswerIsNeeded) {
  // A field without any default needs an answer even when optional; an empty default is an answer.
  const struct {
    const char* name;
    ConnectionField field;
    std::optional<std::string> value;
    bool fails;
  } cases[] = {
      {"required without default", field("host", "", true, false), std::nullopt, true},
      {"required with an empty default", field("host", "", true, false, Json("")), std::nullopt,
       true},
      {"required with a default", field("host", "", true, false, Json("localhost")), "localhost",
       false},
      {"optional without default", field("schema", "", false, false), std::nullopt, true},
      {"optional with an empty default", field("schema", "", false, false, Json("")), std::nullopt,
       false},
      {"secret", field("password", "", true, true), "{{ env_var('P_PASSWORD') }}", false},
  };
  // A fresh ScriptIo and Prompter for each case keep the ended input and the shown text of one
  // case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptIo io({});
    Prompter prompter(io);
    auto values = connection(prompter, "p", {c.field}, std::nullopt);
    if (c.fails) {
      ASSERT_FALSE(values);
      EXPECT_EQ(values.error(), "input ended before setup finished");
      // The end of input must be noticed before the "is required" message, or the user would be
      // asked again with no way to answer.
      EXPECT_EQ(io.shown.find("is required"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(values) << values.error();
    // No expected value means the call succeeds with the field left out, which differs from an
    // entry with empty text.
    if (!c.value) {
      EXPECT_TRUE(values->empty());
    } else {
      ASSERT_EQ(values->size(), 1u);
      EXPECT_EQ(values->front().value, *c.value);
    }
  }
}

}  // namespace
}  // namespace karvo::init
