// Compiles and renders a generated 2,000-line SQL template with loops and
// macros N times (default 1,000) with karvo-jinja, then has python3-jinja2 do
// the same in the same run, checks that both produced the same text and
// prints the time per round of each and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "karvo-base/temp_dir.h"
#include "karvo-jinja/environment.h"

namespace {

constexpr int kBlocks = 100;  // 20 lines each

// Defines two macros once, then appends kBlocks blocks that call them. Each block has its own
// number spliced into the source, so table names, aliases, branches and limits differ from block
// to block. With the 6 macro lines the template has 2,006 lines.
std::string make_template() {
  // The dashes in the tags strip the newlines around each macro body, so a call expands in the
  // middle of a line: col('id', 'int', 'id_0') gives id::int as id_0. in_list doubles single
  // quotes, which turns O'Hare into 'O''Hare'.
  std::string t =
      "{% macro col(name, type='text', alias=none) -%}\n"
      "{{ name }}::{{ type }}{% if alias %} as {{ alias }}{% endif %}\n"
      "{%- endmacro %}\n"
      "{% macro in_list(values) -%}\n"
      "({% for v in values %}'{{ v | replace(\"'\", \"''\") }}'{{ ', ' if not loop.last }}{% endfor %})\n"
      "{%- endmacro %}\n";
  for (int i = 0; i < kBlocks; ++i) {
    std::string n = std::to_string(i);
    // Block 3 takes the else branch, with 3 / 3 rounded to 1.0, and uses limits[0], which is 10.
    // Block 4 takes the even branch with 40 and limits[1], which is 100. dictsort puts kind before
    // status whatever order the map was filled in, which the byte comparison of the two outputs
    // relies on.
    t += "-- block " + n + "\n"
         "select\n"
         "{%- for c in columns %}\n"
         "    {{ col(c.name, c.type, c.name ~ '_" + n + "') }}{{ ',' if not loop.last }}\n"
         "{%- endfor %}\n"
         "from {{ schema }}.table_" + n + " as t\n"
         "where t.region in {{ in_list(regions) }}\n"
         "{%- if " + n + " is even %}\n"
         "  and t.amount > {{ 10 * " + n + " }}\n"
         "{%- else %}\n"
         "  and t.amount <= {{ (" + n + " / 3) | round(2) }}\n"
         "{%- endif %}\n"
         "{%- for k, v in filters | dictsort %}\n"
         "  and {{ k }} = '{{ v | upper }}'\n"
         "{%- endfor %}\n"
         "group by {{ columns | map(attribute='name') | join(', ') }}\n"
         "order by {{ columns[0].name }} {{ 'desc' if loop_flag else 'asc' }}\n"
         "limit {{ limits[" + n + " % 3] }}\n"
         ";\n"
         "\n";
  }
  return t;
}

// The same data as make_context builds, for the Python side. The two must be changed together, or
// the rendered texts will differ.
const char* kContextJson =
    R"({"schema": "sales", "regions": ["EU", "US", "O'Hare"], "filters": {"status": "open", "kind": "retail"},)"
    R"( "loop_flag": true, "limits": [10, 100, 1000], "columns": [{"name": "id", "type": "int"},)"
    R"( {"name": "customer", "type": "text"}, {"name": "amount", "type": "numeric"}, {"name": "day", "type": "date"}]})";

// Builds the render context in memory, so the C++ side parses no JSON. Its names and values mirror
// kContextJson.
karvo_jinja::Map make_context() {
  using karvo_jinja::List;
  using karvo_jinja::Map;
  using karvo_jinja::Value;
  auto column = [](const char* name, const char* type) {
    Map m;
    m.set(Value("name"), Value(name));
    m.set(Value("type"), Value(type));
    return Value(std::move(m));
  };
  Map filters;
  filters.set(Value("status"), Value("open"));
  filters.set(Value("kind"), Value("retail"));
  Map ctx;
  ctx.set(Value("schema"), Value("sales"));
  ctx.set(Value("regions"), Value(List{Value("EU"), Value("US"), Value("O'Hare")}));
  ctx.set(Value("filters"), Value(std::move(filters)));
  ctx.set(Value("loop_flag"), Value(true));
  ctx.set(Value("limits"), Value(List{Value(10), Value(100), Value(1000)}));
  ctx.set(Value("columns"), Value(List{column("id", "int"), column("customer", "text"), column("amount", "numeric"),
                                       column("day", "date")}));
  return ctx;
}

// Arguments are the template, the context, the number of rounds and the output file. Imports and
// file reads stay outside the timed loop, while from_string compiles the source anew in each
// round, as the C++ loop does. StrictUndefined makes a missing name fail instead of rendering as
// nothing. The elapsed time is all that goes to standard output, because main parses it from
// there.
const char* kPython = R"(
import json, sys, time
import jinja2
source = open(sys.argv[1], encoding="utf-8").read()
context = json.load(open(sys.argv[2], encoding="utf-8"))
rounds = int(sys.argv[3])
env = jinja2.Environment(undefined=jinja2.StrictUndefined, keep_trailing_newline=True)
start = time.perf_counter()
for _ in range(rounds):
    out = env.from_string(source).render(**context)
elapsed = time.perf_counter() - start
open(sys.argv[4], "w", encoding="utf-8").write(out)
print(elapsed)
)";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  // Text that isn't a number becomes 0 in atoi. At least one round is needed: rounds is a divisor
  // below, and the script has no output to save without one.
  if (rounds <= 0) rounds = 1;
  const std::string source = make_template();
  const karvo_jinja::Map context = make_context();
  karvo_jinja::Settings settings;
  // Has to match keep_trailing_newline in the script, or the outputs would differ in their last
  // newline.
  settings.keep_trailing_newline = true;
  karvo_jinja::Environment env(settings);

  std::string ours;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    // Compiling inside the loop is deliberate: a round is compile plus render on both sides.
    auto templ = env.compile("bench.sql", source);
    // The comma operator prints the message and then makes 1 the return value.
    if (!templ) return std::fprintf(stderr, "compile failed: %s\n", templ.error().to_string().c_str()), 1;
    auto out = templ->render(context);
    if (!out) return std::fprintf(stderr, "render failed: %s\n", out.error().to_string().c_str()), 1;
    // Only the last round's text survives, which is enough since each round gets the same input.
    ours = std::move(*out);
  }
  double our_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  auto dir = karvo::TempDir::create();
  if (!dir) return std::fprintf(stderr, "%s\n", dir.error().c_str()), 1;
  auto template_path = dir->path() / "bench.sql";
  auto script_path = dir->path() / "bench.py";
  auto output_path = dir->path() / "out.sql";
  auto context_path = dir->path() / "context.json";
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before Python is started.
  std::ofstream(template_path) << source;
  std::ofstream(context_path) << kContextJson;
  std::ofstream(script_path) << kPython;
  // The quotes keep a path with spaces together as one shell argument.
  std::string command = "/usr/bin/python3 '" + script_path.string() + "' '" + template_path.string() + "' '" +
                        context_path.string() + "' " + std::to_string(rounds) + " '" + output_path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::fprintf(stderr, "can't run python3\n"), 1;
  double python_seconds = 0;
  // A number alone isn't enough: the script must also exit with status 0. pclose waits for that
  // exit, so the output file is complete when it is read below.
  if (std::fscanf(pipe, "%lf", &python_seconds) != 1 || pclose(pipe) != 0) {
    return std::fprintf(stderr, "python3-jinja2 failed (is python3-jinja2 installed?)\n"), 1;
  }
  std::stringstream theirs;
  theirs << std::ifstream(output_path).rdbuf();

  size_t lines = 0;
  // The comparison adds 1 for a newline and 0 for other characters.
  for (char c : source) lines += c == '\n';
  std::printf("template: %zu lines, output %zu bytes, %d rounds of compile + render\n", lines, ours.size(), rounds);
  std::printf("outputs %s\n", theirs.str() == ours ? "identical" : "DIFFER");
  std::printf("karvo-jinja:    %8.3f ms per round\n", our_seconds * 1000 / rounds);
  std::printf("python3-jinja2: %8.3f ms per round\n", python_seconds * 1000 / rounds);
  std::printf("ratio: karvo-jinja is %.1fx faster\n", python_seconds / our_seconds);
  // Different outputs fail the run, because the times compare equal work only when the texts
  // match.
  return theirs.str() == ours ? 0 : 1;
}
