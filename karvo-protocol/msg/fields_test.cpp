/*
 * Exercises decoding, encoding and refusal of the field records through their public functions,
 * feeding in parsed JSON text and comparing whole records, exact output or exact error text.
 * Member order in the expected JSON is part of what is compared. The ASSERT checks stand before
 * the results are dereferenced, as a failed result holds no value to look at.
 */
#include "karvo-protocol/msg/fields.h"

#include <gtest/gtest.h>

namespace karvo_protocol::msg {
namespace {

TEST(ConnectionField, DecodesDefaultsAndSkipsUnknownKeys) {
  auto bare = connection_field_from_json(Json::parse(R"({"name":"host","other":[1,{}]})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, ConnectionField::make("host", ""));
  auto null_default = connection_field_from_json(
      Json::parse(R"({"name":"h","default":null,"same_as_source":null})"));
  ASSERT_TRUE(null_default);
  EXPECT_FALSE(null_default->default_value);
  EXPECT_FALSE(null_default->same_as_source);
  auto port = connection_field_from_json(Json::parse(R"({"name":"port","default":5432})"));
  ASSERT_TRUE(port);
  // The parser stores 5432 as unsigned while Json(5432) is signed; the JSON library compares the
  // two by value.
  EXPECT_EQ(port->default_value, Json(5432));
  EXPECT_EQ(dump_compact(to_json(*port)),
            R"({"name":"port","description":"","required":false,"secret":false,"default":5432})");
}

TEST(OptionField, DecodesBoundsAndRoundTrips) {
  auto one = option_field_from_json(Json::parse(R"({"name":"n","type":"number","min":1})"));
  auto one_float = option_field_from_json(Json::parse(R"({"name":"n","type":"number","min":1.0})"));
  ASSERT_TRUE(one);
  ASSERT_TRUE(one_float);
  EXPECT_EQ(one->min, one_float->min);
  auto field = std::move(OptionField::make("quoting", OptionType::String, "How"))
                   .with_choices({"minimal", "all"});
  field.default_value = Json("minimal");
  // Only max is set, so the expected text shows one bound written and the other left out.
  field.max = 2.5;
  auto json = dump_compact(to_json(field));
  EXPECT_EQ(json,
            R"({"name":"quoting","type":"string","description":"How","required":false,"default":"minimal","choices":["minimal","all"],"max":2.5})");
  auto back = option_field_from_json(Json::parse(json));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, field);
}

TEST(OptionField, RefusesWithTheDecoderMessages) {
  // Each row has one defect, so the order in which errors are found plays no part.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"name":"a","type":"String"})",
       "unknown variant `String`, expected one of `string`, `char`, `boolean`, `integer`, "
       "`number`, `strings`, `list`, `map`, `any`"},
      {R"({"name":"a","type":"list","choices":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"any"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `type`"},
      {R"({"name":"a","type":"any","required":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"name":"a","type":"any","min":"1"})", "invalid type: string \"1\", expected f64"},
      {R"(7)", "invalid type: integer `7`, expected struct OptionField"},
  };
  for (const auto& c : cases) {
    // Adds the row's JSON to a failure's output, which would otherwise not tell which row failed.
    SCOPED_TRACE(c.json);
    auto field = option_field_from_json(Json::parse(c.json));
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error(), c.error);
  }
  // The error says "null" and not "unit value", since this decoder keeps the default NullStyle.
  auto connection = connection_field_from_json(Json::parse("null"));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "invalid type: null, expected struct ConnectionField");
}

}  // namespace
}  // namespace karvo_protocol::msg
