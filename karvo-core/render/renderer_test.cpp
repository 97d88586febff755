/*
 * Runs whole templates through the renderer and compares the output, or the error text with its
 * file and line, against exact strings. Most of the tests fill in a temporary project's settings
 * and then call `project.render()`, which builds a new Renderer per call, so a change to the
 * settings shows up in the next render. Tests that look at creation errors or at warnings work on
 * a Renderer directly. The last two tests skip templates and check how macro files are joined into
 * one text and how an error is printed.
 */
#include "karvo-core/render/renderer.h"

#include <gtest/gtest.h>

#include "karvo-core/render/test_fixture.h"

namespace karvo_core::render {
namespace {

using testing::Project;

TEST(Renderer, KeepsTheFinalNewlineAndPointsAtTheLine) {
  Project project;
  // The macro file is there so that the template gets an import prefix; a project without macros
  // has no macro template to import.
  project.macro("macros/m.sql", "{% macro m() %}x{% endmacro %}\n");
  EXPECT_EQ(project.render("select 1\n"), "select 1\n");
  // `nowhere` sits on the template's second line and the error says 2, so the prefix must not add
  // a line of its own.
  EXPECT_EQ(project.render("select 1\nfrom {{ nowhere }}"),
            "error: reports/q.sql:2: undefined value");
  // The import prefix shares line 1 with the template, so line 1 stays line 1.
  EXPECT_EQ(project.render("{{ nowhere }}"), "error: reports/q.sql:1: undefined value");
  // Syntax errors take the same route as runtime errors and carry the template's name and line
  // too.
  EXPECT_EQ(project.render("{{ 1 + }}"),
            "error: reports/q.sql:1: unexpected end of print statement");
}

TEST(Renderer, VarReadsCommandLineThenBindingThenDefault) {
  Project project;
  // Command-line values are text, so `n` stays the string "5". `both` is also set in the binding
  // below, and the command line has to win.
  project.settings.cli_vars = {{"n", "5"}, {"both", "cli"}};
  // Binding values keep their JSON type, so `count` is an integer and `count + 1` gives 6. The
  // keys of `m` are written b before a, yet the loop is expected to yield "ab", so templates see
  // them sorted and not in file order.
  project.settings.vars =
      nlohmann::ordered_json::parse(R"({"both": "binding", "count": 5, "m": {"b": 1, "a": 2}})");
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ var('n') is string }} {{ var('n') }}", "true 5"},
      {"{{ var('both') }}", "cli"},
      {"{{ var('count') is integer }} {{ var('count') + 1 }}", "true 6"},
      {"{% for k in var('m') %}{{ k }}{% endfor %}", "ab"},
      {"{{ var('missing', 'd') }} {{ var('missing', none) is none }} {{ var('missing', default=3) "
       "}}",
       "d true 3"},
      {"\n{{ var('missing') }}",
       "error: reports/q.sql:2: `var('missing')` has no value and no default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(project.render(c.source), c.expected);
  }
}

TEST(Renderer, EnvVarReadsTheGivenEnvironment) {
  Project project;
  // The bytes of `BAD` are not valid UTF-8. `env_var` treats such a value as if it were unset, so
  // the default in the third case is used.
  project.environment = {{"HOST", "db.local"}, {"BAD", std::string("\xff\xfe")}};
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ env_var('HOST') }} {{ env_var('HOST', 'x') }}", "db.local db.local"},
      {"{{ env_var('UNSET', 'fallback') }} {{ env_var('UNSET', none) is none }}", "fallback true"},
      {"{{ env_var('BAD', 'not unicode') }}", "not unicode"},
      {"{{ env_var('UNSET') }}",
       "error: reports/q.sql:1: `env_var('UNSET')`: environment variable `UNSET` is not set and no "
       "default is given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(project.render(c.source), c.expected);
  }
}

TEST(Renderer, RaiseErrorCarriesExactlyTheMessage) {
  Project project;
  EXPECT_EQ(project.render("1\n2\n3\n4\n5\n6\n{{ raise_error('amount must be positive') }}"),
            "error: reports/q.sql:7: amount must be positive");
  // A message that isn't a string is turned into its display text.
  EXPECT_EQ(project.render("{{ raise_error(42) }}"), "error: reports/q.sql:1: 42");
  // An undefined argument reports itself as undefined and doesn't become an empty message.
  EXPECT_EQ(project.render("{{ raise_error(nowhere) }}"),
            "error: reports/q.sql:1: undefined value");
  // Only the location is compared here, so the wording of the argument count error can change
  // without breaking the test.
  auto too_many = project.render("{{ raise_error('a', 'b') }}");
  EXPECT_NE(too_many.find("reports/q.sql:1:"), std::string::npos) << too_many;
}

TEST(Renderer, ImportsProjectAndPackageMacros) {
  Project project;
  project.macro("macros/a.sql", "{% macro cents(x) %}{{ x }} * 100{% endmacro %}");
  project.macro("macros/b.sql", "{%- macro quote(s) %}'{{ s }}'{% endmacro %}\n");
  // Written with `write()` and not `macro()`, so the file stays out of `settings.macros` and is
  // reachable only through the package below, as `util.upper_of`. Project macros are called by
  // their bare names.
  project.write("pkgs/util/macros/u.sql", "{% macro upper_of(c) %}upper({{ c }}){% endmacro %}\n");
  project.settings.packages = {
      project::Package{"util", "pkgs/util", {(project.root() / "pkgs/util/macros/u.sql").string()}},
      project::Package{"empty", "pkgs/empty", {}}};
  EXPECT_EQ(project.render("select {{ cents('a') }}, {{ quote('b') }}, {{ util.upper_of('c') }}\n"),
            "select a * 100, 'b', upper(c)\n");
  // A package that has no macro files still gets its name defined.
  EXPECT_EQ(project.render("{{ empty is defined }}"), "true");
}

TEST(Renderer, ProjectWithoutMacrosGetsNoMacroTemplate) {
  Project project;
  // The file is listed as a macro file but defines no macro, so there is nothing to import and the
  // template that holds the joined macros isn't registered. The second render proves it by
  // importing that template by name.
  project.macro("macros/notes.sql", "-- nothing but a comment\n");
  EXPECT_EQ(project.render("select 1"), "select 1");
  EXPECT_EQ(project.render("{% import '__karvo_macros__' as m %}"),
            "error: reports/q.sql:1: no template named `__karvo_macros__`");
}

TEST(Renderer, MacroErrorsPointIntoTheMacroFile) {
  Project project;
  project.macro("macros/first.sql", "{% macro one() %}1{% endmacro %}\n\n\n");
  project.macro("macros/second.sql", "{% macro two() %}\n{{ nowhere }}{% endmacro %}\n");
  EXPECT_EQ(project.render("select 1\n, {{ two() }}"),
            "error: macros/second.sql:2: undefined value");

  // A syntax error in a macro file already fails `Renderer::create`, before any template is
  // rendered. The test calls it directly because the error's fields are what it checks.
  Project broken;
  broken.macro("macros/first.sql", "{% macro one() %}1{% endmacro %}\n\n\n");
  broken.macro("macros/second.sql", "{% macro two( %}{% endmacro %}\n");
  auto renderer = Renderer::create(broken.settings);
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().file, "macros/second.sql");
  EXPECT_EQ(renderer.error().line, 1u);

  // The path is put into the settings without writing the file. A file that can't be read has no
  // line to point at, so the text goes straight from the path to the message.
  Project missing;
  missing.settings.macros = {"macros/gone.sql"};
  auto unread = Renderer::create(missing.settings);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text(),
            "macros/gone.sql: can't read macro file: No such file or directory");
}

TEST(Renderer, PackageMacroErrorsNameTheFileRelativeToTheRoot) {
  Project project;
  project.write("karvo_deps/packages/p/macros/m.sql",
                "{% macro m() %}\n\n{{ 1 // 0 }}{% endmacro %}");
  // The package lists its file by absolute path, while the error must show the path relative to
  // the project root. The division is on the third line of the file.
  project.settings.packages = {
      project::Package{"p",
                       "karvo_deps/packages/p",
                       {(project.root() / "karvo_deps/packages/p/macros/m.sql").string()}}};
  EXPECT_EQ(project.render("{{ p.m() }}"),
            "error: karvo_deps/packages/p/macros/m.sql:3: division by zero");
}

TEST(Renderer, TakeWarningsEmptiesTheList) {
  Project project;
  project.settings.lookups["big"] =
      lookups::Lookup{"big", "lookups/big.yml",
                      {},    nlohmann::ordered_json::parse(R"([{"a": 1}, {"a": 2}])"),
                      {},    lookups::LoadMode::TempTable};
  auto runner = std::make_shared<testing::FakeRunner>();
  // With `can_load` off the fake's `load()` succeeds but returns no relation. That is the case in
  // which the renderer inlines the rows and warns.
  runner->can_load = false;
  project.settings.runner = runner;
  // The warnings are kept in the Renderer, so both `take_warnings()` calls have to go to the one
  // that rendered.
  Renderer renderer = project.make();
  ASSERT_TRUE(renderer.render("q.sql", "{{ ref('big') }}"));
  EXPECT_EQ(renderer.take_warnings(),
            std::vector<std::string>{
                "lookup `big` has 2 rows; this source can't load it into a temp table, so it's "
                "inlined in the SQL. Data this size probably belongs in a table in the database"});
  EXPECT_TRUE(renderer.take_warnings().empty());
}

TEST(Renderer, RendersAReportWithEverythingTogether) {
  Project project;
  // Two variants of one macro. The run and the connection are both postgres, so
  // `dispatch('limit_rows')` must pick `postgres__limit_rows` and give "limit 3", not the
  // `default__` one.
  project.macro("macros/limits.sql",
                "{% macro postgres__limit_rows(n) %}limit {{ n }}{% endmacro %}\n"
                "{% macro default__limit_rows(n) %}fetch first {{ n }} rows only{% endmacro %}\n");
  project.macro("macros/money.sql", "{% macro cents(col) %}round({{ col }} * 100){% endmacro %}\n");
  // The query is a template itself: its `run.date_format` call is rendered before the text lands
  // in the report.
  project.query(
      "recent_orders",
      "select id, amount from orders\nwhere day >= '{{ run.date_format('%Y-%m-%d') }}'\n");
  project.settings.run.date = dates::PlainDate(date::year{2024} / 3 / 1);
  project.settings.vars = {{"top", 3}};
  auto runner = std::make_shared<testing::FakeRunner>();
  // The fake returns these rows whatever SQL it is given; the SQL is checked at the end through
  // `queries`.
  runner->rows = QueryRows{{"region"}, {{"north"}, {"south"}}};
  project.settings.runner = runner;
  auto connections = std::make_shared<testing::FakeConnections>();
  Connection source;
  source.profile = "warehouse";
  source.target = "dev";
  source.kind = "postgres";
  source.fields = {{"schema", "sales"}};
  connections->source_result = source;
  project.settings.connections = connections;

  // The `-` marks on the loop tags strip the line breaks around the body, so the regions come out
  // on one line, and `loop.last` leaves the comma off after 'south'.
  const char* report = R"(-- {{ run.report }} on {{ target.name }}
select o.id, {{ cents('o.amount') }} as cents
from {{ ref('recent_orders') }} o
where o.region in ({% for r in run_query("select region from " ~ target.schema ~ ".regions") -%}
  '{{ r.region }}'{{ ", " if not loop.last }}
{%- endfor %})
{{ dispatch('limit_rows')(var('top')) }}
)";
  EXPECT_EQ(project.render(report), R"(-- sales on dev
select o.id, round(o.amount * 100) as cents
from (
select id, amount from orders
where day >= '2024-03-01'
) o
where o.region in ('north', 'south')
limit 3
)");
  // Exactly one query may run. `ref()` pastes the text of `recent_orders` in parentheses and
  // doesn't execute it.
  EXPECT_EQ(runner->queries, std::vector<std::string>{"select region from sales.regions"});
}

TEST(Combine, RecordsWhereEachFileSits) {
  Project project;
  // The second macro has a `{%-` tag and two spaces before its name, and still has to be found as
  // `b2`.
  project.write("a.sql", "{% macro a() %}{% endmacro %}\n{%- macro  b2(x) %}{% endmacro %}\n\n");
  project.write("b.sql", "{% macro a() %}{% endmacro %}");
  project.write("c.sql", "");
  auto combined = combine({{project.root() / "a.sql", "a.sql"},
                           {project.root() / "b.sql", "b.sql"},
                           {project.root() / "c.sql", "c.sql"}});
  ASSERT_TRUE(combined) << combined.error().text();
  EXPECT_EQ(combined->names, (std::vector<std::string>{"a", "b2", "a"}));
  EXPECT_EQ(combined->segments,
            (std::vector<MacroSegment>{{"a.sql", 1, 3}, {"b.sql", 4, 1}, {"c.sql", 5, 0}}));
  EXPECT_EQ(combined->text,
            "{% macro a() %}{% endmacro %}\n{%- macro  b2(x) %}{% endmacro %}\n\n{% macro a() %}{% "
            "endmacro %}\n");
}

TEST(RenderError, TextWithAndWithoutLine) {
  EXPECT_EQ((RenderError{"reports/a.sql", 3, "boom"}.text()), "reports/a.sql:3: boom");
  // Without a line the number and its colon are both left out.
  EXPECT_EQ((RenderError{"reports/a.sql", std::nullopt, "boom"}.text()), "reports/a.sql: boom");
}

}  // namespace
}  // namespace karvo_core::render
