/*
 * Pins the reply codec against literal JSON in both directions. One table encodes records,
 * compares the text exactly and decodes it again; the other tests cover members left out or
 * reordered, and the exact refusal messages. The tests build their own values and share nothing,
 * so their order doesn't matter.
 */
#include "karvo-protocol/msg/response.h"

#include <gtest/gtest.h>

namespace karvo_protocol::msg {
namespace {

TEST(Response, EncodesCompactlyLeavingOutEmptyOptionals) {
  // Shared by the "describe of a source" case: required is switched on by hand, and the numeric
  // default must come out as 5432, not as a string.
  ConnectionField host = ConnectionField::make("host", "Server");
  host.required = true;
  host.default_value = Json(5432);
  OptionField rows = OptionField::make("rows", OptionType::Integer, "Max");
  // Set as the integer 1 but expected as `1.0` in the text, so the bound is written as a
  // floating-point number.
  rows.min = 1;
  // Empty lists are treated in two ways: capabilities, connection_fields and similar required
  // members stay as `[]`, while provides, option_fields and warnings vanish. In the escape case
  // the newline and byte 0x01 are escaped, but the accented letter, the slash and 0x7f go out as
  // they are.
  const struct {
    const char* name;
    Response response;
    const char* json;
  } cases[] = {
      {"ok", response::Ok{}, R"({"type":"ok"})"},
      {"no_result without count", response::NoResult{}, R"({"type":"no_result"})"},
      {"hello single plugin",
       response::Hello{0, Kind::Format, "xlsx", "0.0.1-alpha-12", {"validate"}, {}},
       R"({"type":"hello","protocol_version":0,"kind":"format","name":"xlsx","version":"0.0.1-alpha-12","capabilities":["validate"]})"},
      {"hello with provides",
       response::Hello{0, Kind::Format, "csv", "1", {}, {{Kind::Format, "csv"}, {Kind::Format, "tsv"}}},
       R"({"type":"hello","protocol_version":0,"kind":"format","name":"csv","version":"1","capabilities":[],"provides":["format/csv","format/tsv"]})"},
      {"describe of a source", response::Describe{{host}, {}},
       R"({"type":"describe","connection_fields":[{"name":"host","description":"Server","required":true,"secret":false,"default":5432}]})"},
      {"describe of a format", response::Describe{{}, {rows}},
       R"({"type":"describe","connection_fields":[],"option_fields":[{"name":"rows","type":"integer","description":"Max","required":false,"min":1.0}]})"},
      {"written without warnings", response::Written{{"a.csv"}, {}},
       R"({"type":"written","files":["a.csv"]})"},
      {"loaded without warning", response::Loaded{"tmp_r", 4, std::nullopt},
       R"({"type":"loaded","relation":"tmp_r","rows":4})"},
      {"error with escapes", response::Error{"line\n\u00e9\x01/\x7f"},
       "{\"type\":\"error\",\"message\":\"line\\n\u00e9\\u0001/\x7f\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_response(c.response), c.json);
    auto back = decode_response(Json::parse(c.json));
    // Stops the test before the next line would dereference a failed result.
    ASSERT_TRUE(back) << back.error();
    // Compares the case name alone; the members are covered by the text comparison above and by
    // the tests below.
    EXPECT_EQ(case_name(*back), case_name(c.response));
  }
}

TEST(Response, DecodesDefaultsInAnyOrder) {
  auto hello = decode_response(
      Json::parse(R"({"type":"hello","protocol_version":0,"kind":"source","name":"pg","version":"1"})"));
  ASSERT_TRUE(hello);
  EXPECT_TRUE(std::get<response::Hello>(*hello).capabilities.empty());
  EXPECT_TRUE(std::get<response::Hello>(*hello).provides.empty());
  // The tag comes second here and an unknown member holds an object, so neither member order nor
  // nested extras may disturb the read.
  auto end = decode_response(Json::parse(R"({"rows":5,"type":"result_end","extra":{"x":1}})"));
  ASSERT_TRUE(end);
  EXPECT_EQ(std::get<response::ResultEnd>(*end).rows, 5u);
  // A null count and a missing one must both end up as no count, distinct from a count of 0.
  for (const char* text : {R"({"type":"no_result"})", R"({"type":"no_result","rows_affected":null})"}) {
    auto none = decode_response(Json::parse(text));
    ASSERT_TRUE(none);
    EXPECT_FALSE(std::get<response::NoResult>(*none).rows_affected);
  }
  auto three = decode_response(Json::parse(R"({"type":"no_result","rows_affected":3})"));
  EXPECT_EQ(std::get<response::NoResult>(*three).rows_affected, 3u);
  auto described = decode_response(Json::parse(R"({"type":"describe","connection_fields":[]})"));
  ASSERT_TRUE(described);
  EXPECT_TRUE(std::get<response::Describe>(*described).option_fields.empty());
  EXPECT_TRUE(decode_response(Json::parse(R"({"type":"ok","extra":1})")));
}

TEST(Response, RefusesWithTheDecoderMessages) {
  // The first rows fail on the outer shape, before a tag is known; the later ones fail inside a
  // known record. `1.0` is refused for a count even though it is whole, `Ok` fails because tags
  // are case-sensitive, and null warnings are an error although leaving them out is fine.
  // 4294967296 is 2 to the power 32, the first value beyond a u32.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Response"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Response"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum Response"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Response"},
      {R"({"rows":1})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"Ok"})",
       "unknown variant `Ok`, expected one of `hello`, `version_mismatch`, `describe`, "
       "`validated`, `ok`, `result`, `result_end`, `no_result`, `written`, `delivered`, "
       "`loaded`, `error`"},
      {R"({"type":"written"})", "missing field `files`"},
      {R"({"type":"describe"})", "missing field `connection_fields`"},
      {R"({"type":"result_end","rows":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"result_end","rows":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"written","files":[],"warnings":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"hello","protocol_version":0,"kind":"sources","name":"a","version":"1"})",
       "unknown variant `sources`, expected one of `source`, `format`, `destination`"},
      {R"({"type":"hello","protocol_version":0,"kind":"source","name":"a","version":"1","provides":["a"]})",
       "`a` isn't `<kind>/<name>` (e.g. `destination/s3`)"},
      {R"({"type":"version_mismatch","min_version":0,"max_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto response = decode_response(Json::parse(c.json));
    // Input that decodes by mistake ends the test here, so error() is read only when there is one.
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
  }
}

}  // namespace
}  // namespace karvo_protocol::msg
