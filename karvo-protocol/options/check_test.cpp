/*
 * Pins down the exact messages of the option check and their order. Small builders make the
 * fields, JSON text supplies the values, and whole message lists are compared, so an extra or
 * missing message fails as surely as a wrong one. The first tests cover unknown keys, empty
 * schemas and absent values; a table then runs one value at a time against one field.
 */
#include "karvo-protocol/options/check.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using karvo_protocol::Kind;
using karvo_protocol::msg::Json;
using karvo_protocol::options::check;
using karvo_protocol::options::OptionField;
using karvo_protocol::options::OptionType;
using Messages = std::vector<std::string>;

// Builds an optional field. Leaving out a bound keeps that side open, and std::nullopt as `min`
// allows a maximum alone.
OptionField field(const char* name, OptionType type, std::optional<double> min = std::nullopt,
                  std::optional<double> max = std::nullopt) {
  OptionField f = OptionField::make(name, type, "help");
  f.min = min;
  f.max = max;
  return f;
}

// Takes the field by value and returns the changed copy, so it can wrap a call to field() in an
// initializer list.
OptionField required(OptionField f) {
  f.required = true;
  return f;
}

// `Header` is unknown because names are case-sensitive, while the declared `header` stays silent
// because it is absent and optional. `zeta` comes before `Header`, which shows that keys are
// reported in input order and not sorted.
TEST(OptionsCheck, ReportsUndeclaredKeysThenFieldsInOrder) {
  const std::vector<OptionField> fields = {field("delimiter", OptionType::Char),
                                           required(field("quoting", OptionType::String)),
                                           field("header", OptionType::Boolean)};
  const Json options = Json::parse(R"({"zeta": 1, "Header": true, "delimiter": ","})");
  EXPECT_EQ(check(Kind::Format, "csv", fields, options),
            (Messages{"unknown option `zeta` for format `csv`; expected one of delimiter, "
                      "quoting, header",
                      "unknown option `Header` for format `csv`; expected one of delimiter, "
                      "quoting, header",
                      "`quoting` is required"}));
}

TEST(OptionsCheck, EmptySchemaTakesNoOptions) {
  EXPECT_EQ(check(Kind::Format, "parquet", {}, Json::parse(R"({"delimiter": ";"})")),
            (Messages{"the `parquet` format takes no options, but got `delimiter`; check the "
                      "key's spelling"}));
  // A null value does not excuse an undeclared key: the key pass looks at names and not at values.
  EXPECT_EQ(check(Kind::Destination, "s3", {}, Json::parse(R"({"a": null})")),
            (Messages{"the `s3` destination takes no options, but got `a`; check the key's "
                      "spelling"}));
  EXPECT_TRUE(check(Kind::Source, "postgres", {}, Json::object()).empty());
}

// An absent key, a null member and a null in place of the whole object must all give the same
// single message. The optional `prefix` may be null without any message.
TEST(OptionsCheck, AbsentOrNullOptions) {
  const std::vector<OptionField> fields = {required(field("bucket", OptionType::String)),
                                           field("prefix", OptionType::String)};
  const Messages missing = {"`bucket` is required"};
  EXPECT_EQ(check(Kind::Destination, "s3", fields, Json::object()), missing);
  EXPECT_EQ(check(Kind::Destination, "s3", fields, Json::parse(R"({"bucket": null})")), missing);
  EXPECT_EQ(check(Kind::Destination, "s3", fields, Json()), missing);  // no options at all
  EXPECT_TRUE(
      check(Kind::Destination, "s3", fields, Json::parse(R"({"bucket": "b", "prefix": null})"))
          .empty());
}

TEST(OptionsCheck, ChecksEachValueAgainstItsField) {
  // The limits are tested on both sides: 1048575 passes, while 0 and 1048576 fail.
  OptionField rows = field("max_rows_per_sheet", OptionType::Integer, 1, 1048575);
  OptionField ratio = field("ratio", OptionType::Number, std::nullopt, 2.5);
  OptionField level = field("level", OptionType::Integer, 1);
  // The bounds 1 and 3 are there to be ignored: a list of five elements must still pass.
  OptionField list = field("files", OptionType::List, 1, 3);
  // Its type, range and choices would all turn away the template strings used below, so those
  // cases prove that templates are let through before any of these tests.
  OptionField mode = field("mode", OptionType::Integer, 1, 9).with_choices({"1", "2"});
  // Control characters as choices check two things: the comparison uses the real characters, and
  // the message shows them escaped.
  OptionField line_end = field("line_end", OptionType::String).with_choices({"\n", "\r\n"});
  // With type Any a value reaches the choices whatever its type, so the number 7 shows that
  // non-strings skip them while "b" is refused.
  OptionField one = field("one", OptionType::Any).with_choices({"a"});
  OptionField three = field("three", OptionType::Char).with_choices({"a", "b", "c"});
  // The same choice list is ignored for the array ["y"] but enforced for the plain string "y".
  OptionField tags = field("tags", OptionType::Strings).with_choices({"x"});
  // Wrong type and out of range share one message, so a single constant serves both sorts of
  // failure.
  const char* const kRows = "`max_rows_per_sheet` must be a whole number from 1 to 1048575";
  const struct {
    const char* name;
    OptionField field;
    const char* value;  // JSON text
    const char* error;  // "" when valid
  } cases[] = {
      {"in range", rows, "1048575", ""},
      {"below min", rows, "0", kRows},
      {"above max", rows, "1048576", kRows},
      {"string", rows, R"("abc")", kRows},
      {"boolean", rows, "true", kRows},
      {"float for integer", rows, "2.0", kRows},
      {"exponent for integer", rows, "5e0", kRows},
      {"template for integer", mode, R"("{{ env_var('MODE') }}")", ""},
      {"statement template", mode, R"("{% if x %}1{% endif %}")", ""},
      {"max only", ratio, "3", "`ratio` must be a number of at most 2.5"},
      {"integer for number", ratio, "2", ""},
      {"text for number", ratio, R"("2")", "`ratio` must be a number of at most 2.5"},
      {"min only", level, "-1", "`level` must be a whole number of at least 1"},
      {"negative integer", field("offset", OptionType::Integer), "-3", ""},
      {"no bounds", field("offset", OptionType::Integer), "0.5", "`offset` must be a whole number"},
      {"list bounds ignored", list, "[1, 2, 3, 4, 5]", ""},
      {"map for list", list, R"({"a": 1})", "`files` must be a list"},
      {"map", field("headers", OptionType::Map), R"({"a": 1})", ""},
      {"list for map", field("headers", OptionType::Map), "[]", "`headers` must be a map"},
      {"boolean", field("header", OptionType::Boolean), "false", ""},
      {"string for boolean", field("header", OptionType::Boolean), R"("true")",
       "`header` must be true or false"},
      {"two-byte char", field("delimiter", OptionType::Char), R"("é")", ""},
      {"empty char", field("delimiter", OptionType::Char), R"("")",
       "`delimiter` must be a single character"},
      {"two chars", field("delimiter", OptionType::Char), R"("ab")",
       "`delimiter` must be a single character"},
      {"empty strings", field("to", OptionType::Strings), "[]", ""},
      {"two strings", field("to", OptionType::Strings), R"(["a", "b"])", ""},
      {"one string", field("to", OptionType::Strings), R"("a")", ""},
      {"number in strings", field("to", OptionType::Strings), R"(["a", 1])",
       "`to` must be a string or a list of strings"},
      {"choices of strings skip elements", tags, R"(["y"])", ""},
      {"choices of strings apply to a string", tags, R"("y")", "`tags` must be one of `x`"},
      {"control choices", line_end, R"("x")", R"(`line_end` must be "\n" or "\r\n")"},
      {"exact choice", line_end, R"("\r\n")", ""},
      {"one choice", one, R"("b")", "`one` must be one of `a`"},
      {"any non-string skips choices", one, "7", ""},
      {"three choices", three, R"("A")", "`three` must be one of `a`, `b`, `c`"},
      {"string for string with number bounds", field("name", OptionType::String, 1, 2),
       R"("long text")", ""},
  };
  // Each round uses a schema of one field and an object with one key of the same name, so no
  // unknown-key message can mix with the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json options = Json::object();
    // Parsing the text, instead of building the value in C++, keeps the difference between 2 and
    // 2.0 that the integer cases depend on.
    options[c.field.name] = Json::parse(c.value);
    // Testing the first character tells "" from a real message; "" means that an empty list is
    // expected.
    const Messages expected = *c.error ? Messages{c.error} : Messages{};
    EXPECT_EQ(check(Kind::Format, "xlsx", {c.field}, options), expected);
  }
}

}  // namespace
