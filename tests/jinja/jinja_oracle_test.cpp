// Renders a corpus of templates with karvo-jinja and with Debian's
// python3-jinja2 (StrictUndefined, keep_trailing_newline) and compares the
// outputs byte for byte; a case that fails in Jinja must fail here too.
//
// Deliberate divergences, kept out of the corpus:
// - error texts are our own; only "both fail" is compared;
// - `from ... import _name` works (Jinja refuses names starting with `_`);
// - unknown filters and tests fail when rendering, not when compiling;
// - none, booleans and containers print as none, true/false and JSON-like
//   `[1, "a"]` (Jinja prints Python's None, True, [1, 'a']); the Jinja side
//   prints none and booleans through a finalize hook that does the same;
// - passing an undefined value to a macro or function is an error at once;
// - upper/lower case mapping covers ASCII, Latin-1, Greek and Cyrillic only;
// - tuples are lists, so `'%s' % [1]` formats the item, not the list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "karvo-jinja/environment.h"
#include "tests/support/paths.h"

namespace {

using karvo_jinja::Value;
using nlohmann::ordered_json;

// One template to render in both engines. There's no field for the expected text, as that comes
// from running Jinja. Cases are written as positional lists, so a case that needs a later field
// must fill in the ones before it: `lstrip_blocks leaves expressions alone` passes {}, "{}",
// false, true to reach the last flag.
struct Case {
  // Shown when the case fails. Results are matched by position, not by name, so the word `fails`
  // in a name decides nothing.
  const char* name;
  // C++ handles its escapes first. In an ordinary literal `\n` is already a newline when the
  // template is compiled, while in a raw literal the backslash reaches the template's own string
  // parser. The case for string escapes is raw for that reason: '\x41' has to be decoded to A by
  // the engine under test.
  std::string source;
  // Other templates, under the name that import, from or include uses. A name left out on purpose
  // tests the missing-template path: `nope.sql` fails in an import, but is passed over with
  // `ignore missing` or when a later name in an include list exists.
  std::map<std::string, std::string> templates;
  // JSON text of the variables. It has to be an object, because rendering takes the map out of it,
  // and its key order counts: with {"b": 1, "a": 2} a loop over the keys prints `ba`.
  const char* context = "{}";
  // Removes the newline right after a block tag. With both flags on, `{% if true %}\n  yes\n    {%
  // endif %}\n  {%+ if true %}x{% endif %}\n` loses the newline after each tag that ends a line,
  // including the last one, and the four spaces before the first endif. The plus sign keeps the
  // two spaces in front of its tag, so the result is `  yes`, a newline and `  x`.
  bool trim_blocks = false;
  // Removes blanks between the start of a line and a block tag or comment, but not before an
  // expression: `  {{ 1 }}` keeps its two spaces, while the tab before `{# c #}b` goes and leaves
  // `b`.
  bool lstrip_blocks = false;
};

// The list is built on the first call and lives to the end of the program, so both engines read
// the same cases in the same order and references to a case stay good. A new case needs no
// expected text, but its output must not touch the divergences named at the top, nor depend on
// time or chance, since the two renderings come from separate runs.
const std::vector<Case>& corpus() {
  // Several cases pin down where Python and C++ differ. Floor division gives -7 // 2 = -4 and the
  // remainder takes the divisor's sign, so -7 % 3 = 2, where C++ yields -3 and -1. 6 / 2 prints
  // 3.0 because true division gives a float. Halves round to even, so 2.5 becomes 2.0 and 3.5
  // becomes 4.0. A set inside a loop ends with the iteration: from x = 1 the scoping case prints
  // 2, 3 and then 1 again, while the namespace case carries its total to 6.
  static const std::vector<Case> cases = {
      {"plain text keeps its final newline", "select 1\nfrom t\n"},
      {"crlf becomes lf", "a\r\nb\r\n"},
      {"variables", "select {{ cols }} from {{ schema }}.{{ table }}\n",
       {}, R"({"cols": "a, b", "schema": "s", "table": "t"})"},
      {"integer arithmetic", "{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 1 + 2 * 3 }}"},
      {"true division gives floats", "{{ 7 / 2 }} {{ 6 / 2 }} {{ 1 / 3 }} {{ 2 ** -1 }}"},
      {"float display", "{{ 0.1 + 0.2 }} {{ 1e16 }} {{ 1.5e-5 }} {{ 123456789.0 }} {{ 2.0 * 3 }} {{ 1e100 }}"},
      {"string concat and repeat", "{{ 'a' ~ 1 ~ 2.5 }} {{ 'ab' * 3 }} {{ 'x' + 'y' }}"},
      {"comparisons and membership",
       "{{ 1 < 2 < 3 }}{{ 'b' in 'abc' }}{{ 3 not in [1, 2] }}{{ 'k' in {'k': 1} }}{{ 1 == 1.0 }}"},
      {"and/or return operands", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ '' or 0 or 'z' }} {{ [] or 'empty' }}"},
      {"inline if", "{{ 'yes' if n > 1 else 'no' }} {{ 'big' if n > 10 else 'small' }}", {}, R"({"n": 5})"},
      {"string literals and escapes", R"({{ 'it\'s' }} {{ "tab\there" }} {{ 'a' 'b' }} {{ "\u00e9" }} {{ '\x41' }})"},
      {"literal forms", "{{ True }}{{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }} {{ 1.5e3 }}"},
      {"attribute and item access", "{{ row.name }} {{ row['id'] }} {{ items[0] }} {{ items[-1] }} {{ items.1 }}",
       {}, R"({"row": {"name": "n", "id": 3}, "items": ["a", "b", "c"]})"},
      {"slices", "{{ s[1:3] }} {{ s[::-1] }} {{ s[-2:] }} {{ items[1:]|join(',') }} {{ items[::2]|join(',') }}",
       {}, R"({"s": "héllo", "items": [1, 2, 3, 4, 5]})"},
      {"if elif else", "{% for n in [1, 5, 12] %}{% if n < 3 %}small{% elif n < 10 %}mid{% else %}large{% endif %} {% endfor %}"},
      {"for with loop variables",
       "{% for c in cols %}{{ loop.index }}/{{ loop.index0 }}/{{ loop.revindex }}/{{ loop.revindex0 }}/{{ loop.length }}"
       "{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %} {{ c }}{{ ',' if not loop.last }}\n{% endfor %}",
       {}, R"({"cols": ["id", "name", "amount"]})"},
      {"previtem nextitem cycle",
       "{% for x in [1, 2, 3] %}{% if loop.previtem is defined %}<{{ loop.previtem }}{% endif %}"
       "{{ loop.cycle('a', 'b') }}{% if loop.nextitem is defined %}>{{ loop.nextitem }}{% endif %};{% endfor %}"},
      {"for else and filter", "{% for x in [] %}x{% else %}empty{% endfor %} "
                              "{% for x in range(10) if x is odd %}{{ x }}{{ loop.length }} {% endfor %}"},
      {"tuple unpacking over items", "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}{% for k in d %}{{ k }}{% endfor %}",
       {}, R"({"d": {"b": 1, "a": 2}})"},
      {"loop scoping", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = x + i %}{{ x }}{% endfor %}{{ x }}"},
      {"namespace crosses scopes",
       "{% set ns = namespace(total=0, seen=[]) %}{% for i in [1, 2, 3] %}{% set ns.total = ns.total + i %}{% endfor %}"
       "{{ ns.total }}"},
      {"block set and filter block", "{% set q %}select {{ 1 }}{% endset %}[{{ q }}]{% set u | upper %}abc{% endset %}{{ u }}"
                                    "{% filter upper %}x{{ 'y' }}{% endfilter %}"},
      {"recursive loop",
       "{% for n in tree recursive %}{{ n.name }}{% if n.children %}({{ loop(n.children) }}){% endif %}{{ loop.depth }};{% endfor %}",
       {}, R"({"tree": [{"name": "a", "children": [{"name": "b", "children": []}, {"name": "c"}]}, {"name": "d"}]})"},
      {"raw block", "{% raw %}{{ not rendered }}{% endraw %} {%- raw -%}  {% x %}  {%- endraw %}|"},
      {"comments", "a{# comment {{ x }} #}b\n{#- trimmed -#}\nc"},
      {"whitespace control",
       "select\n  {%- for c in ['a', 'b'] %}\n  {{ c }}{{ ',' if not loop.last }}\n  {%- endfor %}\nfrom t\n  {{- ' x' -}}  \n!"},
      {"blocks keep surrounding newlines by default", "{% if true %}\nyes\n{% endif %}\n  {% for i in [1] %}\n{{ i }}\n  {% endfor %}\n"},
      {"trim_blocks and lstrip_blocks", "{% if true %}\n  yes\n    {% endif %}\n  {%+ if true %}x{% endif %}\n",
       {}, "{}", true, true},
      {"macros with defaults and keywords",
       "{% macro col(name, alias=none, cast='text') -%}\n{{ name }}::{{ cast }}{% if alias %} as {{ alias }}{% endif %}\n"
       "{%- endmacro %}{{ col('a') }}, {{ col('b', 'bb') }}, {{ col('c', cast='int') }}, {{ col(name='d', alias='x') }}"},
      {"macro defaults see earlier parameters", "{% macro m(a, b=a * 2) %}{{ a }}-{{ b }}{% endmacro %}{{ m(1) }} {{ m(1, 5) }}"},
      {"varargs and kwargs",
       "{% macro m(a) %}{{ a }}|{{ varargs|join(',') }}|{% for k, v in kwargs|dictsort %}{{ k }}={{ v }}{% endfor %}{% endmacro %}"
       "{{ m(1, 2, 3, y=2, x=1) }}"},
      {"call block with caller arguments",
       "{% macro wrap(t) %}<{{ t }}>{{ caller() }}{{ caller('z') }}</{{ t }}>{% endmacro %}"
       "{% call(x='d') wrap('p') %}[{{ x }}]{% endcall %}"},
      {"macro recursion", "{% macro f(n) %}{{ n }}{% if n > 0 %},{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(5) }}"},
      {"macro sees later top-level macros", "{% macro a() %}{{ b() }}{% endmacro %}{% macro b() %}B{% endmacro %}{{ a() }}"},
      {"import as namespace",
       "{% import 'helpers.sql' as h %}{{ h.quote('x') }} {{ h.schema }}",
       {{"helpers.sql", "{% set schema = 'analytics' %}{% macro quote(s) %}\"{{ s }}\"{% endmacro %}"}}},
      {"from import with alias",
       "{% from 'helpers.sql' import quote as q, schema %}{{ q(schema) }}",
       {{"helpers.sql", "{% set schema = 'analytics' %}{% macro quote(s) %}\"{{ s }}\"{% endmacro %}"}}},
      {"imports don't see the caller's variables unless asked",
       "{% set who = 'me' %}{% import 'm.sql' as m with context %}{{ m.hi() }}"
       "{% from 'm.sql' import defined_who %}{{ defined_who() }}",
       {{"m.sql", "{% macro hi() %}hi {{ who }}{% endmacro %}{% macro defined_who() %}{{ who is defined }}{% endmacro %}"}}},
      {"include sees the context", "{% set t = 'orders' %}{% include 'part.sql' %};",
       {{"part.sql", "select * from {{ t }}"}}},
      {"string methods",
       "{{ ' Ab C '.strip() }}|{{ 'a,b,,c'.split(',')|join(';') }}|{{ 'a b  c'.split()|length }}|{{ 'x-y'.replace('-', '_') }}"
       "|{{ 'abc'.startswith('ab') }}{{ 'abc'.endswith(('x', 'c')) }}|{{ 'hello world'.title() }}|{{ 'hELLO'.capitalize() }}"
       "|{{ ','.join(['a', 'b']) }}|{{ 'banana'.count('a') }}|{{ 'banana'.find('n') }}|{{ 'AbC'.upper() }}{{ 'AbC'.lower() }}"},
      {"map methods", "{{ d.keys()|join(',') }} {{ d.values()|sum }} {{ d.get('a') }} {{ d.get('z', 'dflt') }}",
       {}, R"({"d": {"a": 1, "b": 2}})"},
      {"text filters",
       "{{ 'ab'|upper }} {{ 'AB'|lower }} {{ 'hello there-you'|title }} {{ 'mIxed'|capitalize }} [{{ '  t  '|trim }}] "
       "{{ 'xxy'|trim('x') }} {{ 'a.b.c'|replace('.', '/') }} {{ 'a.b.c'|replace('.', '/', 1) }}"},
      {"length first last list", "{{ [1, 2, 3]|length }} {{ 'héllo'|length }} {{ [4, 5]|first }} {{ [4, 5]|last }} "
                                 "{{ 'abc'|list|join('-') }} {{ {'a': 1}|length }} {{ 'abc'|first }}"},
      {"sort and reverse",
       "{{ ['b', 'A', 'c']|sort|join }} {{ ['b', 'A', 'c']|sort(case_sensitive=true)|join }} {{ [3, 1, 2]|sort(reverse=true)|join }} "
       "{{ rows|sort(attribute='n')|map(attribute='id')|join }} {{ 'abc'|reverse }} {{ [1, 2]|reverse|join }}",
       {}, R"({"rows": [{"id": "x", "n": 2}, {"id": "y", "n": 1}, {"id": "z", "n": 2}]})"},
      {"unique min max sum", "{{ ['a', 'A', 'b', 'a']|unique|join }} {{ [3, 1, 2]|min }} {{ [3, 1, 2]|max }} "
                             "{{ ['b', 'A']|max }} {{ [1, 2.5]|sum }} {{ rows|sum(attribute='n') }}",
       {}, R"({"rows": [{"n": 2}, {"n": 5}]})"},
      {"map select reject",
       "{{ ['a', 'b']|map('upper')|join }} {{ range(10)|select('odd')|join }} {{ range(10)|reject('divisibleby', 3)|join }} "
       "{{ [0, 1, '', 'x']|select|list|length }} {{ ['a', 'bb']|map('length')|join }}"},
      {"selectattr rejectattr",
       "{{ rows|selectattr('active')|map(attribute='n')|join }} {{ rows|rejectattr('active')|map(attribute='n')|join }} "
       "{{ rows|selectattr('n', 'gt', 1)|map(attribute='n')|join }} {{ rows|selectattr('n', 'equalto', 2)|list|length }}",
       {}, R"({"rows": [{"n": 1, "active": true}, {"n": 2, "active": false}, {"n": 3, "active": true}]})"},
      {"number filters",
       "{{ '42'|int }} {{ '4.7'|int }} {{ 'x'|int }} {{ 'x'|int(7) }} {{ 3.9|int }} {{ '2.5'|float }} {{ 'x'|float }} "
       "{{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 2.1|round(0, 'ceil') }} {{ 2.9|round(0, 'floor') }} "
       "{{ -3|abs }} {{ -2.5|abs }} {{ 10|string ~ 'x' }} {{ '0x1f'|int(base=16) }}"},
      {"default filter", "{{ missing|default('d') }} {{ missing|d('x') }} {{ ''|default('e') }} {{ ''|default('e', true) }} "
                         "{{ d.nope|default(0) }} {{ 0|default(5, boolean=true) }}",
       {}, R"({"d": {}})"},
      {"dictsort and items", "{% for k, v in d|dictsort %}{{ k }}{{ v }}{% endfor %} {% for k, v in d|dictsort(by='value', reverse=true) %}{{ k }}{% endfor %} "
                             "{% for k, v in d|items %}{{ k }}{% endfor %}",
       {}, R"({"d": {"b": 1, "a": 3, "C": 2}})"},
      {"tojson", "{{ d|tojson }} {{ [1, 'a<b>', none, true, 1.5]|tojson }} {{ 'é'|tojson }} {{ {'b': [1, {}], 'a': []}|tojson(indent=2) }}",
       {}, R"({"d": {"z": "it's", "a": {"n": null}}})"},
      {"indent", "{{ 'a\nb\n\nc'|indent }}|{{ 'a\nb'|indent(2, true) }}|{{ 'a\n\nb'|indent(1, blank=true) }}|{{ 'x\ny'|indent('--') }}"},
      {"batch", "{% for row in range(7)|batch(3) %}{{ row|join(',') }};{% endfor %} {% for row in range(4)|batch(3, 0) %}{{ row|join }};{% endfor %}"},
      {"format and percent", "{{ '%s-%d'|format('a', 3) }} {{ '%05.2f'|format(3.14159) }} {{ '%(x)s!'|format(x=1) }} "
                             "{{ '%-4s|'|format('ab') }} {{ 'x=%s' % 5 }} {{ '{}+{}={:>4}'.format(1, 2, 3) }} {{ '{:.2f}'.format(2.5) }}"},
      {"escape and safe", "{{ '<a href=\"x\">&\\'</a>'|escape }} {{ '<b>'|e }} {{ '<i>'|safe }}"},
      {"tests",
       "{{ 1 is number }}{{ 1.0 is float }}{{ 1 is integer }}{{ true is boolean }}{{ 'a' is string }}{{ none is none }}"
       "{{ {} is mapping }}{{ [] is sequence }}{{ 'x' is iterable }}{{ range is callable }}{{ 3 is odd }}{{ 4 is even }}"
       "{{ 9 is divisibleby 3 }}{{ 2 is in [1, 2] }}{{ 1 is eq 1 }}{{ 1 is ne 2 }}{{ 1 is lt 2 }}{{ 2 is le 2 }}{{ 3 is gt 2 }}"
       "{{ 2 is ge 3 }}{{ true is true }}{{ false is false }}{{ 'ab' is lower }}{{ 'AB' is upper }}{{ x is undefined }}"
       "{{ none is sameas none }}{{ 1 is not string }}"},
      {"range dict and globals", "{{ range(3)|join }} {{ range(1, 10, 3)|join }} {{ range(5, 0, -2)|join }} "
                                 "{{ dict(a=1, b=2)|dictsort|map('join', '=')|join(',') }}"},
      {"with block", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}"},
      {"set with unpacking", "{% set a, b = [1, 2] %}{{ a }}{{ b }}{% set t = (3, 4) %}{{ t|sum }}"},
      {"list append through set", "{% set cols = [] %}{% for c in ['a', 'b'] %}{% set _ = cols.append(c ~ '_x') %}{% endfor %}{{ cols|join(', ') }}"},
      {"loop changed", "{% for x in [1, 1, 2, 2, 1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}"},
      {"sql shaped template",
       "{% macro quote(name) -%}\"{{ name }}\"{%- endmacro -%}\n"
       "{%- set filters = {'region': 'EU', 'status': 'open'} -%}\n"
       "select\n"
       "{%- for col in columns %}\n"
       "    {{ quote(col.name) }}{% if col.type == 'numeric' %}::numeric(12, 2){% endif %}"
       "{{ ',' if not loop.last }}\n"
       "{%- endfor %}\n"
       "from {{ schema }}.orders\n"
       "where 1 = 1\n"
       "{%- for key, value in filters|dictsort %}\n"
       "  and {{ key }} = '{{ value }}'\n"
       "{%- endfor %}\n"
       "{% if limit is defined %}limit {{ limit }}{% endif %}\n",
       {}, R"({"schema": "sales", "columns": [{"name": "id", "type": "int"}, {"name": "total", "type": "numeric"}], "limit": 10})"},
      {"whitespace control next to newlines",
       "a  {%- if true -%}  \n  b  \n  {%- endif %}\n{{- ' c ' -}}\n\nd\n{%- for i in [1, 2] -%}\n{{ i }}\n{%- endfor -%}\n"},
      {"trim_blocks with comments and raw", "{# c #}\nx\n{% raw %}\n{{ y }}\n{% endraw %}\nz\n  {%- if true %}\nq\n{%+ endif %}\n",
       {}, "{}", true, false},
      {"lstrip_blocks leaves expressions alone", "  {{ 1 }}\n  {% if true %}a{% endif %}\n\t{# c #}b\n", {}, "{}", false, true},
      {"float arithmetic", "{{ 10 // 3.0 }} {{ -7.5 // 2 }} {{ 7.5 % 2 }} {{ -7 % 2.5 }} {{ 2 ** 0.5 }} {{ 1e-7 }} {{ -0.0 }} "
                           "{{ 1.0e15 }} {{ 3.14159|round(3) }} {{ 123456789012345678 }} {{ 0.5 + 1 }} {{ 1 - 0.9 }}"},
      {"comparisons of strings and lists", "{{ 'a' < 'b' }}{{ 'B' < 'a' }}{{ [1, 2] < [1, 3] }}{{ 'x' != 'y' }}{{ 2 >= 2.0 }}"},
      {"strings index and iterate", "{{ 'abc'[1] }}{{ 'abc'[-1] }}{% for ch in 'héllo' %}{{ ch }}.{% endfor %}{{ 'abc'|length }}"},
      {"unpacking lists in for", "{% for a, b in [[1, 2], [3, 4]] %}{{ a * b }};{% endfor %}{% for x in (1, 2) %}{{ x }}{% endfor %}"},
      {"short circuit guards undefined", "{% if x is defined and x %}yes{% else %}no{% endif %}{{ x is defined and x }}"},
      {"default without arguments and on none", "[{{ x|default }}] {{ none|default('n') }} {{ false|default('f') }}"},
      {"inline if without else prints nothing", "[{{ 1 if false }}] [{{ 'a' ~ ('b' if false) }}] {% for x in (y if false) %}{% endfor %}"},
      {"nested macros and caller with varargs",
       "{% macro outer() %}{% macro inner(x) %}<{{ x }}>{% endmacro %}{{ inner(1) }}{{ caller(2, 3) }}{% endmacro %}"
       "{% call(a, b) outer() %}{{ a + b }}{% endcall %}"},
      {"set block inside a macro", "{% macro m(n) %}{% set body %}{{ n }}-{{ n }}{% endset %}[{{ body }}]{% endmacro %}{{ m(3) }}"},
      {"text and list filters together",
       "{{ 'Hello big World'|wordcount }}|{{ 'abc'|center(9) }}|{{ 'ab'|center(5) }}|{{ '%-5d|'|format(42) }}"
       "{{ range(3)|list|reverse|join }}|{{ {'a': 1, 'b': 2}|list|join }}|{{ [3, 1]|sort|first }}|{{ ' x '.lstrip() }}|"
       "{{ ' x '.rstrip() }}|{{ 'ÉCOLE'|lower }}|{{ 'école'|upper }}|{{ 'a-b-c'.split('-', 1)|join('+') }}"},
      {"map and selectattr on nested attributes",
       "{{ rows|map(attribute='u.name')|join(',') }} {{ rows|selectattr('u.admin')|map(attribute='id')|join }} "
       "{{ rows|map(attribute='missing', default='?')|join }} {{ rows|sort(attribute='u.name', reverse=true)|map(attribute='id')|join }}",
       {}, R"({"rows": [{"id": 1, "u": {"name": "b", "admin": true}}, {"id": 2, "u": {"name": "a", "admin": false}}]})"},
      {"include ignore missing and list", "{% include 'nope.sql' ignore missing %}{% include ['nope.sql', 'yes.sql'] %}",
       {{"yes.sql", "yes"}}},
      {"macro called through a map and module attribute", "{% import 'm.sql' as m %}{{ m.cols|join(',') }} {{ m.pick(m.cols) }}",
       {{"m.sql", "{% set cols = ['a', 'b'] %}{% macro pick(xs) %}{{ xs|last }}{% endmacro %}"}}},
      {"integers from the context", "{{ big + 1 }} {{ neg * 2 }} {{ big // 7 }} {{ ratio * 2 }}", {},
       R"({"big": 9007199254740993, "neg": -5, "ratio": 0.25})"},
      {"tojson of nested and unicode", "{{ x|tojson }} {{ 'a\"b\\\\c\u2028'|tojson }}", {},
       R"({"x": {"list": [1, 2.5, "x"], "nested": {"b": null, "a": false}}})"},
      {"sum start and float", "{{ [1, 2]|sum(start=10) }} {{ [0.1, 0.2]|sum }} {{ []|sum }}"},
      {"loop index inside nested loops", "{% for a in [1, 2] %}{% for b in [1, 2] %}{{ loop.index }}{{ loop.depth }}{% endfor %}/{{ loop.index }}{% endfor %}"},
      {"namespace with list", "{% set ns = namespace(items=[]) %}{% for i in range(3) %}{% set ns.items = ns.items + [i * 2] %}{% endfor %}{{ ns.items|join(',') }}"},
      {"string formatting with percent", "{{ '%s and %s' % ('a', 'b') }} {{ '%d%%' % 50 }} {{ '%x %o %e' % (255, 8, 12345.678) }} {{ '%.3s' % 'abcdef' }}"},
      {"joiner and cycler", "{% set comma = joiner(', ') %}{% for c in ['a', 'b', 'c'] %}{{ comma() }}{{ c }}{% endfor %} "
                            "{% set rows = cycler('odd', 'even') %}{% for i in range(3) %}{{ rows.next() }} {% endfor %}{{ rows.current }}"},
      {"whitespace control corner cases",
       "a\n  {%- raw %} r {% endraw -%}\n  b {{- 'c' }}\n{#- note #}  d\n{% if true -%}   \n\n e{%- endif %}\n"
       "{%+ if true %}f{% endif %}  {% if true %} g {% endif %}\n{{ 'x' -}}\n\n"},
      {"lstrip_blocks mid-line and after tags", "a  {% if true %}b{% endif %}\n  {% if true %}  {% endif %}c\n    {%- if true %}d{% endif %}\n",
       {}, "{}", false, true},
      {"trim_blocks and lstrip_blocks on a SQL template",
       "select\n  {% for c in ['a', 'b'] %}\n    {{ c }}{% if not loop.last %},{% endif %}\n  {% endfor %}\nfrom t\n{% if true %}\nwhere x = 1\n{% endif %}\n",
       {}, "{}", true, true},
      {"newlines inside strings and tags", "{{ 'a\r\nb' }}|{{\n  1\n  +\n  2\n}}|{% if\ntrue\n%}ok{% endif %}"},
      {"assorted expressions",
       "{{ [1, 2, 3][1:]|sum }} {{ 'abc' ~ 1.50 }} {{ 10 / 4 }} {{ 2 ** 63 }} {{ 5|float|round(1) }} {{ [1, 2]|map('string')|join('-') }} "
       "{{ 'A' if 'a' in 'abc' }} {{ 7 is divisibleby(7) }} {{ {'a': 1}['a'] }} {{ none is none and true }} {{ []|first is defined }} "
       "{{ '   '|trim|length }} {{ 1.0|int }} {{ '1e3'|float }} {{ ' 42 '|int }} {{ '-7'|int }} {{ '1_000'|int }} {{ 0.1|round(1) }} "
       "{{ 1.005|round(2) }} {{ 3 // -2 }} {{ -3 % 5 }} {{ range(5)|batch(2)|map('sum')|join(',') }} {{ 'Hello'[::-1]|upper }} "
       "{{ 'Ünïcode'|length }} {{ -2 ** 2 }} {{ not 1 == 2 }} {{ 1 + 2 ~ 3 }} {{ 'a' ~ 2 * 3 }}"},
      {"assorted statements",
       "{% set d = {'b': 2, 'a': 1} %}{{ d|dictsort|first|first }} {% for k, v in {'x': [1, 2]}.items() %}{{ k }}{{ v|length }}{% endfor %} "
       "{% macro kw() %}{{ kwargs|dictsort|map('join', ':')|join(',') }}{% endmacro %}{{ kw(b=2, a=1) }} "
       "{% for u in users|selectattr('age', '>=', 18) %}{{ u.name }}{% endfor %} {% for x in [3, 1, 2]|sort %}{{ x }}{% else %}none{% endfor %}",
       {}, R"({"users": [{"name": "ann", "age": 30}, {"name": "bob", "age": 12}]})"},
      {"groupby",
       "{% for g in rows|groupby('region') %}{{ g.grouper }}:{{ g.list|map(attribute='n')|join(',') }};{% endfor %} "
       "{% for region, items in rows|groupby('region', case_sensitive=true) %}{{ region }}{{ items|length }} {% endfor %}"
       "{% for g in rows|groupby('missing', default='x') %}{{ g.grouper }}{{ g.list|length }}{% endfor %}",
       {}, R"({"rows": [{"region": "eu", "n": 1}, {"region": "US", "n": 2}, {"region": "EU", "n": 3}, {"region": "us", "n": 4}]})"},
      {"undefined macro argument used fails", "{% macro m(a, b) %}{{ b }}{% endmacro %}{{ m(1) }}"},
      {"undefined from a missing dict key in arithmetic fails", "{{ d.missing * 2 }}", {}, R"({"d": {}})"},
      {"calling an undefined function fails", "{{ nothing_here(1) }}"},
      {"unknown test fails", "{{ 1 is nothing_here }}"},
      {"syntax error in an expression fails", "{{ 1 + }}"},
      {"syntax error in a tag fails", "{% for x in %}{% endfor %}"},
      {"bad unpacking fails", "{% for a, b in [1, 2] %}{% endfor %}"},
      {"undefined variable fails", "{{ nowhere }}"},
      {"undefined in if fails", "{% if nowhere %}x{% endif %}"},
      {"undefined iteration fails", "{% for x in nowhere %}{% endfor %}"},
      {"undefined attribute of undefined fails", "{{ nowhere.attr is defined }}"},
      {"missing attribute fails when printed", "{{ d.missing }}", {}, R"({"d": {}})"},
      {"undefined in arithmetic fails", "{{ nowhere + 1 }}"},
      {"division by zero fails", "{{ 1 / 0 }}"},
      {"unknown filter fails", "{{ 1|no_such_filter }}"},
      {"too many macro arguments fail", "{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}"},
      {"unknown macro keyword fails", "{% macro m(a) %}{% endmacro %}{{ m(b=1) }}"},
      {"unclosed block fails", "{% if x %}\nno end"},
      {"missing template fails", "{% import 'nope.sql' as n %}"},
  };
  // The cases from `undefined macro argument used fails` on exercise errors of different kinds:
  // `{{ 1 + }}` can't be parsed, `{% import 'nope.sql' as n %}` needs a template that isn't there,
  // and `for a, b in [1, 2]` tries to split single numbers into two names. Those with an undefined
  // value rely on strict handling; with Jinja's default, `{{ nowhere }}` would print nothing.
  return cases;
}

// Turns parsed JSON into the engine's own values, calling itself for the members of lists and
// maps, so nested data like the tree in the recursive loop case is built from the leaves up. The
// JSON type alone picks the branch; a quoted "42" stays a string.
Value from_json(const ordered_json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  // Unsigned goes first because is_number_integer is also true for unsigned values. The parser
  // stores integers without a minus sign as unsigned, so 9007199254740993 takes this branch and -5
  // the next. Keeping both apart from double matters: that number is 2^53 + 1, which a double
  // would round to 9007199254740992, and `big + 1` would then miss the expected 9007199254740994.
  if (j.is_number_unsigned()) return Value(j.get<uint64_t>());
  if (j.is_number_integer()) return Value(j.get<int64_t>());
  if (j.is_number_float()) return Value(j.get<double>());
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_array()) {
    karvo_jinja::List items;
    for (const auto& item : j) items.push_back(from_json(item));
    return Value(std::move(items));
  }
  // What is left here is an object, since parsed text holds no other type. ordered_json hands out
  // the keys as they were written, and they are set in that order; the plain json type would sort
  // them, and {"b": 1, "a": 2} would loop as `ab` where Jinja gives `ba`.
  karvo_jinja::Map map;
  for (const auto& [k, v] : j.items()) map.set(Value(k), from_json(v));
  return Value(std::move(map));
}

// Result of one case from either engine. When `ok` is false, `text` is the error message, which is
// shown in a failed check but not compared.
struct Outcome {
  bool ok;
  std::string text;
};

// A fault at any stage, be it adding a template, compiling or rendering, ends in the same kind of
// failed outcome. That lets a case agree with Jinja even when the two notice the error at
// different stages, as with `{{ 1|no_such_filter }}`.
Outcome render_here(const Case& c) {
  karvo_jinja::Settings settings;
  // Has to agree with the Jinja side. It's fixed here and isn't among the case settings sent to
  // Python below; with it off, the first case would lose the newline after `from t`.
  settings.keep_trailing_newline = true;
  settings.trim_blocks = c.trim_blocks;
  settings.lstrip_blocks = c.lstrip_blocks;
  // Each case gets its own environment. The corpus uses the name `m.sql` for different templates,
  // one with a macro `hi` and one with `pick`, and they must not meet in one environment.
  karvo_jinja::Environment env(settings);
  for (const auto& [name, source] : c.templates) {
    // The helper templates are in place before the main source is compiled. An error in one of
    // them counts as the case failing, the same as an error in the main source.
    auto added = env.add_template(name, source);
    if (!added) return {false, added.error().to_string()};
  }
  auto templ = env.compile("case", c.source);
  if (!templ) return {false, templ.error().to_string()};
  Value context = from_json(ordered_json::parse(c.context));
  // The dereference relies on the context being a JSON object; an empty one is still a map, so
  // cases without variables need nothing special.
  auto out = templ->render(*context.as_map());
  if (!out) return {false, out.error().to_string()};
  return {true, *out};
}

// Sends the whole corpus to one Python process through a file and reads the answers from a second
// file, so the interpreter starts once and not for each case. The answers carry no names: entry i
// belongs to case i, and the caller depends on that. A non-zero exit is recorded as a failure, but
// whatever results were written are still read.
std::vector<Outcome> render_with_jinja() {
  auto dir = karvo::TempDir::create();
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be used
  // in a function that returns a vector.
  EXPECT_TRUE(dir.has_value());
  ordered_json cases = ordered_json::array();
  for (const auto& c : corpus()) {
    // Made an object explicitly: a json value that is merely declared is null, and a case without
    // templates would then be sent as null instead of {}.
    ordered_json templates = ordered_json::object();
    for (const auto& [name, source] : c.templates) templates[name] = source;
    // nlohmann turns a braced list into an object when every element is a pair starting with a
    // string, so this builds an object with four keys, with `settings` as a nested one. The
    // context is parsed first so that it travels as JSON and not as a quoted string.
    cases.push_back({{"source", c.source},
                     {"templates", templates},
                     {"context", ordered_json::parse(c.context)},
                     {"settings", {{"trim_blocks", c.trim_blocks}, {"lstrip_blocks", c.lstrip_blocks}}}});
  }
  auto in = dir->path() / "cases.json";
  auto out = dir->path() / "results.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it. A named stream could still hold part of the text in its buffer.
  std::ofstream(in) << cases.dump();
  auto script = karvo::test::source_dir() / "tests/jinja/render_with_jinja.py";
  // The full path picks the system's Python, for which Debian's python3-jinja2 package installs
  // its module, over another one found first in PATH.
  auto run = karvo::test::run_command("/usr/bin/python3 '" + script.string() + "' '" + in.string() + "' '" +
                                      out.string() + "'");
  EXPECT_EQ(run.status, 0) << "python3-jinja2 is needed (apt-get install python3-jinja2)";
  std::vector<Outcome> results;
  std::ifstream file(out);
  // Without a results file the empty list goes back and the size check in the test reports it;
  // parsing an unopened stream would throw instead.
  if (!file) return results;
  for (const auto& r : ordered_json::parse(file)) {
    // The presence of the key decides, not its value, so a case that renders to nothing still
    // counts as a success. It also settles which key may be read: r is const, and a const lookup
    // needs the key to exist.
    bool ok = r.contains("ok");
    results.push_back({ok, ok ? r["ok"].get<std::string>() : r["error"].get<std::string>()});
  }
  return results;
}

// Jinja's answer sets what is expected of each case, so a case can go wrong in three ways:
// rendering where Jinja fails, failing where Jinja renders, and giving different text.
TEST(JinjaOracle, RendersLikeJinja) {
  auto expected = render_with_jinja();
  // The loop uses one index for both lists, so they must be equally long; an absent or short list
  // of results stops the test here.
  ASSERT_EQ(expected.size(), corpus().size());
  for (size_t i = 0; i < corpus().size(); ++i) {
    const Case& c = corpus()[i];
    SCOPED_TRACE(c.name);
    Outcome ours = render_here(c);
    if (!expected[i].ok) {
      EXPECT_FALSE(ours.ok) << "Jinja failed with " << expected[i].text << " but we rendered:\n" << ours.text;
      // Jinja gave no text to compare with, so the rest of the pass is skipped.
      continue;
    }
    // ASSERT leaves the test at the first case that Jinja renders and this engine can't, so later
    // cases aren't run. A text mismatch or an unexpected success is noted, and the loop goes on.
    ASSERT_TRUE(ours.ok) << ours.text << "\nJinja rendered:\n" << expected[i].text;
    EXPECT_EQ(ours.text, expected[i].text);
  }
}

}  // namespace
