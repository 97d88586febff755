/*
 * Checks the request codec in both directions against literal JSON. Table-driven tests encode a
 * record, compare the text exactly, then decode that same text again; others decode hand-written
 * JSON for defaults, nulls and the array form. The refusal tests feed bad input through
 * decode_error and compare whole messages, so a change of wording in the decoder breaks them. The
 * last test pins the text that debug_text builds. The tests share no state and can run in any
 * order.
 */
#include "karvo-protocol/msg/request.h"

#include <gtest/gtest.h>

namespace karvo_protocol::msg {
namespace {

// Folds both outcomes into one string, so input that is wrongly accepted shows up as "decoded"
// against the expected message instead of reading an error that isn't there. The text must still
// be well-formed JSON, since only decode_request's refusals are reported here.
std::string decode_error(const char* text) {
  auto request = decode_request(Json::parse(text));
  return request ? "decoded" : request.error();
}

TEST(Request, WritesTheWireForm) {
  // With both optionals unset and no columns, this set goes out as just name, query and
  // result_index.
  ResultSetMeta bare{"sales", "q", 1, std::nullopt, std::nullopt, {}};
  // Columns are given as b, then a, but the expected text has a first, so the output doesn't
  // follow the order written here. Column b has no options set and still appears as `{}`; in a,
  // the unset middle option is left out.
  ResultSetMeta full{"s", "q", 1, "B2", false, {{"b", {}}, {"a", {"0.00", std::nullopt, "sum"}}}};
  // The json text serves twice, as the expected output and as the input for decoding. The pairs
  // mark where absent and empty differ: row_limit 0 is written while an unset limit is not, an
  // empty files list is dropped while empty connection and options objects stay, and a template
  // holding JSON null is written as `null` while an unset one disappears.
  const struct {
    const char* name;
    Request request;
    const char* json;
  } cases[] = {
      {"describe", request::Describe{}, R"({"type":"describe"})"},
      {"close", request::Close{}, R"({"type":"close"})"},
      {"execute without limit", request::Execute{"select 1", std::nullopt},
       R"({"type":"execute","sql":"select 1"})"},
      {"execute with limit 0", request::Execute{"select 1", 0},
       R"({"type":"execute","sql":"select 1","row_limit":0})"},
      {"hello with plugin",
       request::Hello{0, 0, "0.0.1-alpha-12", PluginId{Kind::Destination, "s3"}},
       R"({"type":"hello","min_version":0,"max_version":0,"core_version":"0.0.1-alpha-12","plugin":"destination/s3"})"},
      {"hello without plugin", request::Hello{0, 0, "v", std::nullopt},
       R"({"type":"hello","min_version":0,"max_version":0,"core_version":"v"})"},
      {"single-file deliver", request::Deliver{"a.csv", std::nullopt, {}, Json::object(), Json::object()},
       R"({"type":"deliver","local_path":"a.csv","connection":{},"options":{}})"},
      {"multi-file deliver",
       request::Deliver{std::nullopt, std::nullopt, {{"a", "x/a"}, {"b", std::nullopt}},
                        Json::parse(R"({"z":1,"a":2})"), Json::object()},
       R"({"type":"deliver","files":[{"local_path":"a","remote_path":"x/a"},{"local_path":"b"}],"connection":{"z":1,"a":2},"options":{}})"},
      {"write without template", request::Write{"p", "csv", Json::object(), {bare}, std::nullopt},
       R"({"type":"write","path":"p","format":"csv","options":{},"result_sets":[{"name":"sales","query":"q","result_index":1}]})"},
      {"write with null template and columns",
       request::Write{"p", "xlsx", Json::object(), {full}, Json(nullptr)},
       R"({"type":"write","path":"p","format":"xlsx","options":{},"result_sets":[{"name":"s","query":"q","result_index":1,"anchor":"B2","header":false,"columns":{"a":{"format":"0.00","total":"sum"},"b":{}}}],"template":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares text, not JSON values, so member order and spacing count too.
    EXPECT_EQ(dump_compact(to_json(c.request)), c.json);
    auto back = decode_request(Json::parse(c.json));
    // An assertion is needed because the next line dereferences the result; a failure here ends
    // the test and skips the remaining cases.
    ASSERT_TRUE(back) << back.error();
    // Only the tag is compared, as a round trip may lose detail: a null template comes back as
    // absent.
    EXPECT_EQ(tag(*back), tag(c.request));
  }
}

TEST(Request, DecodesDefaultsNullsAndArrays) {
  auto deliver = decode_request(Json::parse(R"({"type":"deliver","connection":{}})"));
  ASSERT_TRUE(deliver);
  const auto& d = std::get<request::Deliver>(*deliver);
  EXPECT_FALSE(d.local_path);
  EXPECT_TRUE(d.files.empty());
  EXPECT_EQ(d.options, Json::object());

  // In the array form position replaces names: after the tag, "select 1" fills sql and 10 fills
  // row_limit.
  auto execute = decode_request(Json::parse(R"(["execute","select 1",10])"));
  ASSERT_TRUE(execute);
  EXPECT_EQ(std::get<request::Execute>(*execute).row_limit, 10u);
  auto null_limit = decode_request(Json::parse(R"({"type":"execute","sql":"x","row_limit":null})"));
  ASSERT_TRUE(null_limit);
  EXPECT_FALSE(std::get<request::Execute>(*null_limit).row_limit);

  // The keys are out of alphabetical order on purpose. A JSON type that sorted them would give
  // `{"a":2,"b":1}` and fail here.
  auto validate = decode_request(Json::parse(R"({"type":"validate","options":{"b":1,"a":2}})"));
  ASSERT_TRUE(validate);
  EXPECT_EQ(dump_compact(std::get<request::Validate>(*validate).options), R"({"b":1,"a":2})");

  // Explicit nulls for template and anchor must read as absent, while a column with an empty
  // object still counts, which gives two columns.
  auto write = decode_request(Json::parse(
      R"({"type":"write","path":"p","format":"f","options":{},"template":null,"result_sets":[{"name":"n","query":"q","result_index":1,"anchor":null,"columns":{"amount":{},"w":{"width":12}}}]})"));
  ASSERT_TRUE(write) << write.error();
  const auto& w = std::get<request::Write>(*write);
  EXPECT_FALSE(w.template_value);
  EXPECT_FALSE(w.result_sets[0].anchor);
  EXPECT_EQ(w.result_sets[0].columns.size(), 2u);

  auto hello = decode_request(Json::parse(
      R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x","plugin":"format/xlsx"})"));
  ASSERT_TRUE(hello);
  // The parentheses around the PluginId keep the comma inside its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(std::get<request::Hello>(*hello).plugin, (PluginId{Kind::Format, "xlsx"}));
  // An unknown member is skipped in the object form. The array form has no names to skip by, so
  // surplus elements are refused there, as the refusal table shows.
  EXPECT_TRUE(decode_request(Json::parse(R"({"type":"describe","extra":[1,2]})")));
  EXPECT_TRUE(decode_request(Json::parse(R"(["describe"])")));
}

TEST(Request, RefusesWithTheDecoderMessages) {
  // Lengths leave out the tag: `["execute","select 1",10,11]` counts 3. When elements run short,
  // the number is the position of the first field that can't be defaulted, so `["deliver"]`
  // reports 3: local_path, remote_path and files may be absent, connection may not. A badly typed
  // member is reported before a missing one, as `read_only` "yes" shows with connection absent
  // too. 4294967296 is one more than a u32 can hold.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"(["describe",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["execute","select 1",10,11])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["open",{}])", "invalid length 1, expected struct variant Request::Open with 2 elements"},
      {R"(["deliver"])", "invalid length 3, expected struct variant Request::Deliver with 5 elements"},
      {R"(["load","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"open","connection":{}})", "missing field `read_only`"},
      {R"({"type":"open","read_only":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"execute","sql":"s","row_limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"execute","sql":"s","row_limit":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"type":"hello","min_version":4294967296,"max_version":0,"core_version":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hello","min_version":0,"max_version":0})", "missing field `core_version`"},
      {R"({"type":"hello","min_version":0,"max_version":0,"core_version":"x","plugin":"xlsx"})",
       "`xlsx` isn't `<kind>/<name>` (e.g. `destination/s3`)"},
      {R"({"type":"deliver","connection":{},"files":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"deliver","connection":{},"options":null})", "invalid type: null, expected a map"},
      {R"({"type":"deliver","connection":{},"files":[{"remote_path":null}]})",
       "missing field `local_path`"},
      {R"({"type":"write","path":"p","format":"csv"})", "missing field `options`"},
      {R"({"type":"load","name":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum Request"},
      {R"({"type":"Hello"})",
       "unknown variant `Hello`, expected one of `hello`, `describe`, `validate`, `open`, "
       "`execute`, `check`, `write`, `result_set_end`, `finish`, `deliver`, `load`, `close`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(decode_error(c.json), c.error);
  }
}

TEST(Request, RefusesBadResultSetsWithRecordMessages) {
  // Puts the set in as the sole element of result_sets in a write request that is otherwise valid,
  // so the error can only come from the set.
  auto write_with = [](const std::string& set) {
    return R"({"type":"write","path":"p","format":"f","options":{},"result_sets":[)" + set + "]}";
  };
  // Inside a result set the wording differs from the outer fields: null is called "unit value" and
  // the integer type is usize, not u64.
  const struct {
    const char* set;
    const char* error;
  } cases[] = {
      {R"({"name":"n","query":"q","result_index":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"name":"n","query":"q","result_index":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({})", "missing field `name`"},
      {R"({"name":"n","query":"q","result_index":1,"columns":null})",
       "invalid type: unit value, expected a map"},
      {R"({"name":"n","query":"q","result_index":1,"columns":{"a":5}})",
       "invalid type: integer `5`, expected struct ColumnOptions"},
      {R"(null)", "invalid type: unit value, expected struct ResultSetMeta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // The joined string is a temporary that lives until the end of this full expression, so the
    // pointer stays valid throughout decode_error.
    EXPECT_EQ(decode_error(write_with(c.set).c_str()), c.error);
  }
}

TEST(Request, DebugFormsQuoteAndNest) {
  // A record without fields prints as its bare name, with no braces.
  EXPECT_EQ(debug_text(request::Finish{}), "Finish");
  EXPECT_EQ(debug_text(request::Load{"regions"}), "Load { name: \"regions\" }");
  EXPECT_EQ(debug_text(request::Hello{0, 0, "0.0.1-alpha-12", PluginId{Kind::Format, "xlsx"}}),
            "Hello { min_version: 0, max_version: 0, core_version: \"0.0.1-alpha-12\", plugin: "
            "Some(PluginId { kind: Format, name: \"xlsx\" }) }");
  // The JSON escape `\t` parses to a real tab, which the debug text must turn back into a
  // backslash and a t. The outer object prints as a plain map, while the values inside carry their
  // type, as in `Number(1)`.
  EXPECT_EQ(debug_text(request::Open{Json::parse(R"({"a":[1,null],"t":"x\ty"})"), true}),
            "Open { connection: {\"a\": Array [Number(1), Null], \"t\": String(\"x\\ty\")}, "
            "read_only: true }");
}

}  // namespace
}  // namespace karvo_protocol::msg
