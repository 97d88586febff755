/*
 * Drives the template environment from source text to output or Error. One helper folds failures
 * into the returned text, so comparing strings is enough, and the other expects a failure and
 * hands back its Error for checks on kind, detail, name and line. Each test builds its own
 * Environment and registers the functions, globals or named templates it needs before the template
 * that uses them. Tests of compiling alone call compile() directly.
 */
#include "karvo-jinja/environment.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_jinja {
namespace {

Settings keep_newline() {
  Settings s;
  s.keep_trailing_newline = true;
  return s;
}

// Compiles under the fixed name `t.sql`, which is why the error tests expect that name for faults
// in the outer template.
std::string render(const Environment& env, std::string_view source, const Map& context = {}) {
  auto templ = env.compile("t.sql", source);
  if (!templ) return "compile error: " + templ.error().to_string();
  auto out = templ->render(context);
  if (!out) return "render error: " + out.error().to_string();
  return *out;
}

// Gives the compile error if there is one and the render error otherwise, so a table can mix
// syntax errors with faults that show only while rendering.
Error render_error(const Environment& env, std::string_view source) {
  auto templ = env.compile("t.sql", source);
  if (!templ) return templ.error();
  auto out = templ->render();
  // The output is streamed only when the expectation fails, which is just when `out` holds a value
  // to dereference.
  EXPECT_FALSE(out.has_value()) << *out;
  // After an unexpected success the caller gets a default Error, so its own comparisons can still
  // run.
  return out ? Error{} : out.error();
}

TEST(Environment, KeepsOrDropsTheFinalNewline) {
  EXPECT_EQ(render(Environment(keep_newline()), "select 1\n"), "select 1\n");
  EXPECT_EQ(render(Environment(), "select 1\n"), "select 1");
}

TEST(Environment, ErrorsNameTemplateLineAndKind) {
  Environment env(keep_newline());
  ASSERT_TRUE(env.add_template("macros.sql", "{% macro m(x) %}\n\n{{ x.nope + 1 }}{% endmacro %}"));
  const struct {
    const char* name;
    const char* source;
    ErrorKind kind;
    const char* detail;
    const char* file;
    uint32_t line;
  } cases[] = {
      {"undefined print", "a\nb {{ nowhere }}", ErrorKind::UndefinedValue, "", "t.sql", 2},
      {"undefined truth", "\n\n{% if nowhere %}{% endif %}", ErrorKind::UndefinedValue, "", "t.sql", 3},
      {"undefined iteration", "{% for x in nowhere %}{% endfor %}", ErrorKind::UndefinedValue, "", "t.sql", 1},
      {"undefined passed on", "{{ range(nowhere) }}", ErrorKind::UndefinedValue, "", "t.sql", 1},
      {"attribute of undefined", "{{ nowhere.x is defined }}", ErrorKind::UndefinedValue, "", "t.sql", 1},
      {"inside an imported macro", "{% from 'macros.sql' import m %}\n{{ m({}) }}", ErrorKind::UndefinedValue, "",
       "macros.sql", 3},
      {"syntax error", "ok\n{{ 1 + }}", ErrorKind::SyntaxError, "unexpected end of print statement", "t.sql", 2},
      {"unclosed block names its opening line", "a\n{% if true %}\nb\nc", ErrorKind::SyntaxError,
       "unexpected end of template; the `if` block opened here is never closed (expected `endif`)", "t.sql", 2},
      {"stray end tag", "{% endfor %}", ErrorKind::SyntaxError, "unexpected `endfor`", "t.sql", 1},
      {"unknown tag", "\n{% extends 'x' %}", ErrorKind::SyntaxError, "unknown tag `extends`", "t.sql", 2},
      {"unknown filter at render time", "\n{{ 1|nope }}", ErrorKind::UnknownFilter, "no filter named `nope`", "t.sql", 2},
      {"unknown test at render time", "{{ 1 is nope }}", ErrorKind::UnknownTest, "no test named `nope`", "t.sql", 1},
      {"unknown function", "{{ nope() }}", ErrorKind::UnknownFunction, "`nope` is not a known function", "t.sql", 1},
      {"integer overflow", "{{ 9223372036854775807 * 9223372036854775807 }}", ErrorKind::InvalidOperation,
       "integer overflow", "t.sql", 1},
      {"division by zero", "{{ 1 // 0 }}", ErrorKind::InvalidOperation, "division by zero", "t.sql", 1},
      {"missing template", "{% import 'nope.sql' as n %}", ErrorKind::TemplateNotFound, "no template named `nope.sql`",
       "t.sql", 1},
      {"too many macro arguments", "{% macro m(a) %}{% endmacro %}\n{{ m(1, 2) }}", ErrorKind::TooManyArguments,
       "macro `m` takes not more than 1 argument(s)", "t.sql", 2},
      {"bad unpacking", "{% set a, b = [1] %}", ErrorKind::CannotUnpack, "expected 2 values to unpack, got 1", "t.sql",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = render_error(env, c.source);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(e.name, c.file);
    EXPECT_EQ(e.line, c.line);
  }
  EXPECT_EQ(render_error(env, "{{ nowhere }}").message(), "undefined value");
}

TEST(Environment, LenientUndefinedPrintsNothing) {
  Settings lenient;
  lenient.strict_undefined = false;
  Environment env(lenient);
  // The undefined name prints as nothing, counts as false, loops zero times and passes through a
  // filter, so only the two literal brackets are left.
  EXPECT_EQ(render(env, "[{{ nowhere }}]{% if nowhere %}x{% endif %}{% for i in nowhere %}y{% endfor %}{{ nowhere|upper }}"),
            "[]");
  // Lenient mode doesn't cover arithmetic, which still fails on an undefined operand.
  EXPECT_EQ(render_error(env, "{{ nowhere + 1 }}").kind, ErrorKind::UndefinedValue);
}

TEST(Environment, SyntaxErrorsNameTheOffendingLine) {
  Environment env;
  const struct {
    const char* source;
    uint32_t line;
    const char* detail;
  } cases[] = {
      {"{{ a +\n   b *\n   ) }}", 3, "unexpected `)`"},
      {"x\n{{ 'open }}", 2, "unterminated string"},
      {"{# never closed\n", 1, "unclosed comment"},
      {"\n{% raw %}\n{{ x }}", 2, "unclosed `raw` block; expected `endraw`"},
      {"\n\n{{ x", 3, "unexpected end of template; missing `}}`"},
      {"{% macro m(a=1, b) %}{% endmacro %}", 1, "a parameter without a default follows one with a default"},
      {"{% for x in y %}\n{% endif %}", 2, "unexpected `endif`"},
      {"{% set true = 1 %}", 1, "can't assign to `true`"},
      {"{{ 1 $ 2 }}", 1, "unexpected character `$`"},
      {"{% from 'x' import %}", 1, "expected a name to import, found end of statement block"},
      {"{% call m %}{% endcall %}", 1, "`call` needs a call expression"},
      {"{{ 99999999999999999999 }}", 1, "integer `99999999999999999999` is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto templ = env.compile("bad.sql", c.source);
    // Stops the test here on an unexpected success, since the checks below read error(), which
    // needs a failed result.
    ASSERT_FALSE(templ.has_value());
    EXPECT_EQ(templ.error().kind, ErrorKind::SyntaxError);
    EXPECT_EQ(templ.error().name, "bad.sql");
    EXPECT_EQ(templ.error().line, c.line);
    EXPECT_EQ(templ.error().detail, c.detail);
  }
}

// Compiling must accept three names that nobody registered; the table in
// ErrorsNameTemplateLineAndKind shows such names failing once they are rendered.
TEST(Environment, CompilingDoesNotLookUpFiltersTestsOrFunctions) {
  Environment env;
  EXPECT_TRUE(env.compile("t", "{{ x|no_filter }}{% if y is no_test %}{{ no_function() }}{% endif %}"));
}

TEST(Environment, EndlessRecursionStopsWithTheLimit) {
  Environment env;
  // The macro has no end condition, so only the default recursion_limit of 400 stops it.
  Error macro = render_error(env, "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}");
  EXPECT_EQ(macro.kind, ErrorKind::RecursionLimit);
  EXPECT_EQ(macro.line, 1u);
  // The template includes itself, so the limit has to count includes as well as macro calls.
  ASSERT_TRUE(env.add_template("self.sql", "{% include 'self.sql' %}"));
  EXPECT_EQ(render_error(env, "{% include 'self.sql' %}").kind, ErrorKind::RecursionLimit);
  // Here the depth lies in the source itself, with 5000 nested parentheses and no call at all.
  std::string deep(5000, '(');
  EXPECT_EQ(render_error(env, "{{ " + deep + "1" + std::string(5000, ')') + " }}").kind, ErrorKind::RecursionLimit);
  std::string nested;
  // None of the 3000 blocks is closed, yet a RecursionLimit is expected and not a SyntaxError, so
  // the depth check must trip before the end of the text is reached.
  for (int i = 0; i < 3000; ++i) nested += "{% if true %}";
  EXPECT_EQ(render_error(env, nested).kind, ErrorKind::RecursionLimit);
  // Deep expressions around each recursive call run out of stack before the depth limit.
  std::string open;
  std::string close;
  // Each round wraps the call in one more addition. f(390) down to f(0) is 391 calls, just under
  // the limit of 400, but 390 of them carry 120 nested additions each, 46800 in all.
  for (int i = 0; i < 120; ++i) open += "1 + (", close += ")";
  Error stack = render_error(env, "{% macro f(n) %}{% if n > 0 %}{{ " + open + "f(n - 1)|length" + close +
                                      " }}{% endif %}{% endmacro %}{{ f(390) }}");
  EXPECT_EQ(stack.kind, ErrorKind::RecursionLimit);
  // Values nested a long way deep are built, compared, printed and dropped without a crash.
  EXPECT_EQ(render(env, "{% set ns = namespace(x=[], y=[]) %}{% for i in range(60000) %}{% set ns.x = [ns.x] %}"
                        "{% set ns.y = [ns.y] %}{% endfor %}{{ ns.x|length }}{{ ns.x == ns.y }}"),
            "1false");
  // Building 1000 levels works; it is printing them that must report the depth.
  EXPECT_EQ(render_error(env, "{% set ns = namespace(x=[]) %}{% for i in range(1000) %}{% set ns.x = [ns.x] %}"
                              "{% endfor %}{{ ns.x }}")
                .detail,
            "value is nested too deeply to print");
  // Additions group from the left, so this chain makes a syntax tree about 20000 levels deep
  // without a single parenthesis.
  std::string chain = "{{ 1";
  for (int i = 0; i < 20000; ++i) chain += " + 1";
  EXPECT_EQ(render_error(env, chain + " }}").kind, ErrorKind::RecursionLimit);
}

TEST(Environment, HostFunctionsTakePositionalAndKeywordArguments) {
  Environment env;
  // Lists positional arguments first and keyword ones after, each with a trailing comma, so the
  // output shows how the call was split and in what order.
  env.add_function("pair", [](const Args& args) -> Result<Value> {
    std::string out;
    for (const auto& v : args.positional) out += *to_display(v) + ",";
    for (const auto& [k, v] : args.keyword) out += k + "=" + *to_display(v) + ",";
    return Value(out);
  });
  env.add_function("boom", [](const Args&) -> Result<Value> { return fail(ErrorKind::InvalidOperation, "no luck"); });
  env.add_filter("twice", [](const Value& v, const Args&) -> Result<Value> { return Value(*to_display(v) + *to_display(v)); });
  // Dereferences the string without a check, so the test may be applied only to strings, as below.
  env.add_test("short", [](const Value& v, const Args&) -> Result<bool> { return v.as_string()->size() < 3; });
  env.add_global("answer", Value(42));
  // The pieces run together: `1,a,k=none,` from pair, `abab` from twice, `true` because 'ab' has 2
  // characters, and 42.
  EXPECT_EQ(render(env, "{{ pair(1, 'a', k=none) }}{{ 'ab'|twice }}{{ 'ab' is short }}{{ answer }}"),
            "1,a,k=none,ababtrue42");
  Error e = render_error(env, "\n\n{{ boom() }}");
  EXPECT_EQ(e.detail, "no luck");
  EXPECT_EQ(e.name, "t.sql");
  EXPECT_EQ(e.line, 3u);
}

TEST(Environment, FunctionsMayRenderAnotherTemplateMidRender) {
  Environment env(keep_newline());
  // This stored template would fail at `oops`, so the result "(select 2)" shows that compile()
  // uses the text it is given and not the stored template of that name.
  ASSERT_TRUE(env.add_template("inner.sql", "select {{ 1 + 1 }}\n{{ oops }}"));
  // The function refers back to the environment that holds it, so `env` must stay in place while
  // templates render. It expects one string argument and passes nested errors on unchanged.
  env.add_function("nested", [&env](const Args& args) -> Result<Value> {
    auto templ = env.compile("inner.sql", *args.positional[0].as_string());
    if (!templ) return karvo::unexpected(templ.error());
    auto out = templ->render();
    if (!out) return karvo::unexpected(out.error());
    return Value("(" + *out + ")");
  });
  EXPECT_EQ(render(env, "{{ nested('select {{ 2 }}') }}"), "(select 2)");
  // An error from the nested render keeps its own template and line.
  Error e = render_error(env, "{{ nested('x\\n{{ y }}') }}");
  EXPECT_EQ(e.name, "inner.sql");
  EXPECT_EQ(e.line, 2u);
}

// A host object whose hooks return distinct values, so the rendered text tells which hook
// answered.
class Row : public Object {
 public:
  std::string type_name() const override { return "row"; }
  ObjectShape shape() const override { return ObjectShape::Map; }
  // Returns a plain Value, so errors travel inside one. The names cover four outcomes: a value, an
  // error that must surface, an error of kind UndefinedValue that counts as missing, and an
  // ordinary Undefined.
  Value attribute(std::string_view name) const override {
    if (name == "id") return Value(7);
    if (name == "secret") return Value::from_error(Error::make(ErrorKind::InvalidOperation, "secret field"));
    if (name == "absent") return Value::from_error(Error::make(ErrorKind::UndefinedValue, "no such field"));
    return Undefined{std::string(name)};
  }
  // Other names go to the base class, which the test relies on for the UnknownMethod error.
  Result<Value> call_method(std::string_view name, const Args& args) const override {
    if (name == "label") return Value("row-" + *to_display(args.positional.at(0)));
    return Object::call_method(name, args);
  }
  bool is_callable() const override { return true; }
  Result<Value> call(const Args&) const override { return Value("called"); }
  // Must agree with the two items that iterate() returns.
  std::optional<size_t> length() const override { return 2; }
  std::optional<List> iterate() const override { return List{Value("a"), Value("b")}; }
  Result<std::string> display() const override { return std::string("ROW"); }
};

TEST(Environment, ObjectsUseTheirHooks) {
  Environment env;
  env.add_global("row", Value(std::shared_ptr<Object>(std::make_shared<Row>())));
  // `row.id` and `row['id']` both reach attribute() and give 7. `is mapping` holds for the Map
  // shape, and `row.other` is the Undefined that attribute() returns for unknown names.
  EXPECT_EQ(render(env, "{{ row }} {{ row.id }} {{ row['id'] }} {{ row.label(3) }} {{ row() }} {{ row|length }} "
                        "{{ row|join('+') }} {{ row is mapping }} {{ row.other is defined }}"),
            "ROW 7 7 row-3 called 2 a+b true false");
  // An error of kind UndefinedValue behaves like a missing attribute, so `is defined` is false and
  // the default applies.
  EXPECT_EQ(render(env, "{{ row.absent is defined }} {{ row.absent|default('d') }}"), "false d");
  Error used = render_error(env, "\n{{ row.secret ~ '' }}");
  EXPECT_EQ(used.detail, "secret field");
  EXPECT_EQ(used.line, 2u);
  // Neither a variable, `is defined` nor `default` may swallow an error of another kind; each must
  // give the object's own message.
  EXPECT_EQ(render_error(env, "{% set s = row.secret %}{{ s == 1 }}").detail, "secret field");
  EXPECT_EQ(render_error(env, "{{ row.secret is defined }}").detail, "secret field");
  EXPECT_EQ(render_error(env, "{{ row.secret|default('d') }}").detail, "secret field");
  EXPECT_EQ(render_error(env, "{{ row.nomethod() }}").kind, ErrorKind::UnknownMethod);
}

TEST(Environment, ModulesExposeTheirNamesAndMacros) {
  Environment env;
  ASSERT_TRUE(env.add_template("m.sql", "{% set _hidden = 1 %}{% macro _helper() %}h{% endmacro %}"
                                        "{% macro pub(a, b=2) %}{{ a }}{{ b }}{{ _helper() }}{{ g }}{% endmacro %}"));
  // Added after the template that uses it, which works because names are looked up only when
  // rendering.
  env.add_global("g", Value("G"));
  auto module = env.module("m.sql");
  ASSERT_TRUE(module) << module.error().to_string();
  // The names come in the order of definition, with the underscored ones included.
  EXPECT_EQ(module->names(), (std::vector<std::string>{"_hidden", "_helper", "pub"}));
  // `a` is bound to 1 by position and `b` to 3 by keyword, overriding its default of 2. With `h`
  // from _helper and the global `G` the macro gives "13hG".
  auto out = module->call_macro("pub", Args{{Value(1)}, {{"b", Value(3)}}});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*to_display(*out), "13hG");
  EXPECT_EQ(module->call_macro("missing", Args{}).error().kind, ErrorKind::UnknownFunction);
  // Names starting with `_` import, and a name the template lacks binds as undefined.
  EXPECT_EQ(render(env, "{% from 'm.sql' import _helper, nothing %}{{ _helper() }}{{ nothing is defined }}"), "hfalse");
  // The import itself succeeds; what fails is printing the undefined name.
  EXPECT_EQ(render_error(env, "{% from 'm.sql' import nothing %}{{ nothing }}").kind, ErrorKind::UndefinedValue);
  // Imports don't see the importer's variables, only globals.
  ASSERT_TRUE(env.add_template("ctx.sql", "{% macro who() %}{{ local is defined }}{{ g }}{% endmacro %}"));
  // `local` is set only in the importing template, so the macro prints false for it, followed by
  // the global's G.
  EXPECT_EQ(render(env, "{% set local = 1 %}{% import 'ctx.sql' as c %}{{ c.who() }}"), "falseG");
}

TEST(Environment, LoaderSuppliesTemplatesByName) {
  Environment env;
  // Knows a single name; nullopt for others must turn into TemplateNotFound, as the second check
  // shows.
  env.set_loader([](std::string_view name) -> std::optional<std::string> {
    if (name == "lib.sql") return std::string("{% macro q(x) %}'{{ x }}'{% endmacro %}");
    return std::nullopt;
  });
  EXPECT_EQ(render(env, "{% import 'lib.sql' as lib %}{{ lib.q('a') }}"), "'a'");
  EXPECT_EQ(env.get_template("other.sql").error().kind, ErrorKind::TemplateNotFound);
}

TEST(Environment, DisplaysValues) {
  Environment env;
  Map context;
  // This is 2^64 - 1, above the signed 64-bit range, so it has to be passed as unsigned; `big - 1`
  // must then come out exact, ending in 614.
  context.set(Value("big"), Value(uint64_t{18446744073709551615ull}));
  // Floats keep a decimal point or exponent and enough digits to read back as the same number.
  // Strings are quoted inside lists and maps.
  EXPECT_EQ(render(env, "{{ none }} {{ true }} {{ false }} {{ 1.0 }} {{ 1e16 }} {{ 0.1 + 0.2 }} {{ [1, 'a', none] }} "
                        "{{ {'k': [true]} }} {{ big }} {{ big - 1 }}",
                   context),
            "none true false 1.0 1e+16 0.30000000000000004 [1, \"a\", none] {\"k\": [true]} 18446744073709551615 "
            "18446744073709551614");
  // The literal itself still fits in 64 unsigned bits; adding 1 must give an error instead of
  // wrapping round to 0.
  EXPECT_EQ(render_error(env, "{{ 18446744073709551615 + 1 }}").detail, "integer overflow");
}

TEST(Environment, IndexesPastSixtyFourBitsReadAsMissing) {
  Environment env;
  // The 20-digit index is larger than 2^64 - 1 and must not wrap to a valid position: it reads as
  // undefined, select('defined') drops it and the list is empty. Index 0 gives the inner 1.
  EXPECT_EQ(render(env, "{{ [[1]]|map(attribute='99999999999999999999')|select('defined')|list }}"
                        "{{ [[1]]|map(attribute='0')|list }}"),
            "[][1]");
  // The same number as a format field is an error that quotes the field as it was written.
  EXPECT_EQ(render_error(env, "{{ '{99999999999999999999}'.format(1) }}").detail,
            "format field `99999999999999999999` has no value");
}

}  // namespace
}  // namespace karvo_jinja
