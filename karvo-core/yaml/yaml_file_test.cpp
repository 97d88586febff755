/*
 * Pins down what parse, load, the line lookups and the JSON conversion give for small texts,
 * mostly through tables of cases run in a loop. Each table case gets its own Diagnostics, so
 * errors from one can't be counted in another. keys_of flattens a mapping into one string, which
 * lets a single comparison check keys, values and order together. The last test covers slash,
 * which has no part in YAML.
 */
#include "karvo-core/yaml/yaml_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"
#include "karvo-core/slash.h"

namespace karvo_core::yaml {
namespace {

// The fixed name `f.yml` is what the error test expects to find in each diagnostic's file field.
std::optional<YamlFile> parse(const std::string& text, diag::Diagnostics& list) {
  return YamlFile::parse(text, "f.yml", list);
}

// Keys in order with scalar values, as "k=v" joined by spaces (maps and lists as {} and []).
std::string keys_of(const Value& value) {
  std::string out;
  // Needs a mapping whose keys are plain strings, because both pointers are used without a check.
  for (const Entry& entry : *value.as_mapping()) {
    if (!out.empty()) out += " ";
    const Value& inner = entry.value.untagged();
    // Null has no scalar text and shows as `~`, so it can't be confused with a list, the last
    // choice left.
    std::string shown = scalar_str(inner).value_or(inner.is_null() ? "~" : inner.as_mapping() ? "{}" : "[]");
    out += *entry.key.as_string() + "=" + shown;
  }
  return out;
}

// Order is part of each expected string. In the third case k3 moves into the place of `<<`, giving
// k1, k3, k2, and only k4 is added because k2 is the mapping's own.
TEST(YamlFile, ExpandsMergeKeysInTheirOrder) {
  const struct {
    const char* name;
    const char* text;
    const char* root_key;
    const char* expected;
  } cases[] = {
      {"own key wins", "base: &b {a: 1, z: 9}\nx:\n  a: 2\n  <<: *b\n", "x", "a=2 z=9"},
      {"earlier source wins", "o: &o {x: one}\nt: &t {x: two, y: 2}\nm:\n  <<: [*o, *t]\n", "m", "x=one y=2"},
      {"last entry takes the merge key's place", "m: &m {k2: x, k4: 4}\nr: {k1: 1, <<: *m, k2: 2, k3: 3}\n",
       "r", "k1=1 k3=3 k2=2 k4=4"},
      {"nested merge in a source", "a: &a {p: 1}\nb: &b {<<: *a, q: 2}\nc: {<<: *b}\n", "c", "q=2 p=1"},
      {"merge inside a list item", "a: &a {p: 1}\nl: [{<<: *a}]\n", "l", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Diagnostics list;
    auto file = parse(c.text, list);
    ASSERT_TRUE(file) << (list.is_empty() ? "" : list.begin()->message);
    const Value* node = find(*file->value().as_mapping(), c.root_key);
    ASSERT_NE(node, nullptr);
    // The list case is checked on its first item, so its expected text in the table stays empty
    // and isn't read.
    if (node->as_sequence()) {
      EXPECT_EQ(keys_of(node->as_sequence()->front()), "p=1");
      continue;
    }
    EXPECT_EQ(keys_of(*node), c.expected);
  }
}

// Keys that aren't strings make the mapping rebuild. In the second case 1 and '1' are different
// keys to the reader but share the text `1`, so c replaces a in the first place.
TEST(YamlFile, NormalisesKeysToStrings) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"scalars become text", "1: a\ntrue: b\n~: c\n0x1F: d\n1.5: e\n", "1=a true=b null=c 31=d 1.5=e"},
      {"later value wins at the earlier place", "1: a\nx: b\n'1': c\n", "1=c x=b"},
      {"tagged scalar key by its value", "!t 1: a\n2: b\n", "1=a 2=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Diagnostics list;
    auto file = parse(c.text, list);
    ASSERT_TRUE(file);
    EXPECT_EQ(keys_of(file->value()), c.expected);
  }
  diag::Diagnostics list;
  // Here no key needs converting, so the rebuild is skipped and the tag on `a` survives, unlike
  // the tag on `!t 1` in the table above.
  auto kept = parse("!t a: 1\nb: 2\n", list);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->value().as_mapping()->front().key.is_tagged()) << "all keys are strings: unchanged";
}

// Checks both the kind and the canonical text of each scalar: 0o17 reads as 15, and 1e3 becomes a
// real whose text is `1000.0`.
TEST(YamlFile, ResolvesCoreSchemaScalarsAndKeepsTags) {
  diag::Diagnostics list;
  auto file = parse(
      "n: ~\nb: True\ni: -12\no: 0o17\nf: 1e3\nq: '1'\ns: yes\nnan: .nan\ninf: -.inf\nt: !pick 3\n"
      "str: !!str 5\nbig: 99999999999999999999\n",
      list);
  ASSERT_TRUE(file);
  const Mapping& m = *file->value().as_mapping();
  EXPECT_TRUE(find(m, "n")->is_null());
  EXPECT_EQ(*find(m, "b")->as_bool(), true);
  EXPECT_EQ(find(m, "i")->as_number()->integer, -12);
  EXPECT_EQ(scalar_str(*find(m, "o")), "15");
  EXPECT_EQ(scalar_str(*find(m, "f")), "1000.0");
  EXPECT_EQ(*find(m, "q")->as_string(), "1");
  EXPECT_EQ(*find(m, "s")->as_string(), "yes") << "YAML 1.1 booleans are strings";
  EXPECT_EQ(scalar_str(*find(m, "nan")), ".nan");
  EXPECT_EQ(scalar_str(*find(m, "inf")), "-.inf");
  EXPECT_EQ(find(m, "t")->as_tagged()->tag, "!pick");
  EXPECT_EQ(find(m, "t")->untagged().as_number()->integer, 3);
  // find looks through a tag on a key, not on a value, so the value of `t` comes back still tagged
  // and untagged() is needed to reach 3.
  EXPECT_FALSE(scalar_str(*find(m, "t"))) << "a tagged value has no scalar text";
  EXPECT_EQ(*find(m, "str")->as_string(), "5");
  // Twenty nines don't fit in 64 signed bits, so the number falls back to a real.
  EXPECT_FALSE(find(m, "big")->as_number()->is_integer);
}

TEST(YamlFile, ReportsBadInputAsOneSyntaxError) {
  // 300 open brackets go well past kMaxDepth, which is 200.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // `a` holds ten scalars, and each later list holds ten aliases of the one before, so the scalars
  // grow tenfold a step: 100 in b, 100000 in e and 10^10 in j if fully expanded. That passes
  // kMaxAliasNodes long before the end.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const std::string prev = "*" + std::string(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [" + prev;
    for (int i = 1; i < 10; ++i) bomb += ", " + prev;
    bomb += "]\n";
  }
  // An empty line or a null message means that the case doesn't check that field; the wording
  // there comes from the YAML library or isn't fixed by this test.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> line;
    const char* message;
  } cases[] = {
      {"malformed", "a: [1\nb: 2\n", std::nullopt, nullptr},
      {"duplicate key", "a: 1\nb: 2\na: 3\n", 3, "invalid YAML: duplicate key `a` in a map"},
      {"second document", "a: 1\n---\nb: 2\n", 2,
       "invalid YAML: a second document isn't allowed; a file holds one document"},
      {"unknown anchor", "a: *nope\n", 1, "invalid YAML: unknown anchor `nope`"},
      {"self alias", "a: &x [*x]\n", 1, "invalid YAML: unknown anchor `x`"},
      {"merge from text", "a: {<<: some text}\n", std::nullopt,
       "invalid YAML merge key (`<<`): `<<` must be a map or a list of maps"},
      {"merge list of scalars", "a: {<<: [a, b]}\n", std::nullopt,
       "invalid YAML merge key (`<<`): `<<` must be a map or a list of maps"},
      {"merge of a tagged map", "a: {<<: !t {x: 1}}\n", std::nullopt,
       "invalid YAML merge key (`<<`): `<<` must be a map or a list of maps"},
      {"list as key", "[a, b]: x\n", std::nullopt, "a map key is a list or a map; keys must be names"},
      {"deep nesting", deep, 1, "invalid YAML: nesting deeper than 200 levels"},
      {"alias bomb", bomb, std::nullopt, nullptr},
      {"bad int tag", "a: !!int x\n", 1, "invalid YAML: `x` isn't a valid `!!int` value"},
      {"invalid UTF-8", "a: 1\nb: \xff\n", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag::Diagnostics list;
    EXPECT_FALSE(parse(c.text, list));
    // One bad input must give exactly one diagnostic, whichever step of parse stopped.
    ASSERT_EQ(list.size(), 1u);
    const diag::Diagnostic& found = *list.begin();
    EXPECT_EQ(found.code, "yaml-syntax");
    EXPECT_EQ(found.file, std::filesystem::path("f.yml"));
    if (c.line) {
      EXPECT_EQ(found.line, c.line);
    }
    if (c.message) {
      EXPECT_EQ(found.message, c.message);
    }
    // The location must be gone from the text, since the line has a field of its own.
    EXPECT_EQ(found.message.find(" at line "), std::string::npos);
  }
}

TEST(YamlFile, EmptyTextIsNull) {
  diag::Diagnostics list;
  // A comment yields no value, so the root is null and not an empty mapping; code that calls
  // as_mapping on it gets a null pointer.
  auto file = parse("# only a comment\n", list);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->value().is_null());
}

// Covers four ways a read can fail: a directory, a link to nothing, bytes that aren't UTF-8 and a
// missing file. All must end in load's own error, before any YAML is parsed.
TEST(YamlFileLoad, ReportsUnreadableFilesAsIoErrors) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto root = dir->path();
  std::filesystem::create_directory(root / "folder.yml");
  std::filesystem::create_symlink(root / "missing", root / "dangling.yml");
  // The byte E9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is invalid.
  std::ofstream(root / "latin1.yml") << "a: caf\xe9\n";
  std::ofstream(root / "good.yml") << "a: 1";
  for (const char* name : {"folder.yml", "dangling.yml", "latin1.yml", "absent.yml"}) {
    SCOPED_TRACE(name);
    diag::Diagnostics list;
    EXPECT_FALSE(YamlFile::load(root / name, name, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->code, "io-error");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // system's wording open.
    EXPECT_EQ(list.begin()->message.rfind("cannot read file: ", 0), 0u) << list.begin()->message;
    EXPECT_FALSE(list.begin()->line);
  }
  diag::Diagnostics list;
  auto good = YamlFile::load(root / "good.yml", "good.yml", list);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->path(), "good.yml");
  EXPECT_EQ(good->text(), "a: 1");
}

TEST(YamlFileLineOf, FindsKeysTheWayUsersWriteThem) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> start;
    std::optional<std::uint32_t> line;
  } cases[] = {
      {"a:\n  - name: b\n", std::nullopt, 2},
      {"- - name : c\n", std::nullopt, 1},
      {"'name': d\n", std::nullopt, 1},
      {"\"name\": e\n", std::nullopt, 1},
      {"names: x\nname_x: y\n-name: z\n", std::nullopt, std::nullopt},
      {"x: 1\r\nname: f", std::nullopt, 2},
      {"name: 1\nb:\n  c: 2\n  d: 3\n  e: 4\n", 5, std::nullopt},
      {"a: 1\nb:\n  c: 2\n  d: 3\n  name: 4\n", 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    diag::Diagnostics scratch;
    auto file = YamlFile::parse(c.text, "f.yml", scratch);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->line_of("name", c.start), c.line);
  }
  diag::Diagnostics scratch;
  auto tail = YamlFile::parse("a: 1\nb: {c: 2}\nd: x", "f.yml", scratch);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->line_of("d"), 3u);
  EXPECT_EQ(tail->line_containing("c: 2"), 2u);
  EXPECT_EQ(tail->line_containing("d: x"), 3u) << "the last line needs no newline";
  EXPECT_EQ(tail->line_containing("zz"), std::nullopt);
}

// The tag on `v` disappears in the JSON, and keys keep the order of the text and aren't sorted.
TEST(YamlMapToJson, KeepsKindsAndOrder) {
  diag::Diagnostics list;
  auto file = parse("z: 1\na: [true, ~, 1.5, x]\nm: {k: !t v}\n", list);
  ASSERT_TRUE(file);
  EXPECT_EQ(yaml_map_to_json(file->value()).dump(), R"({"z":1,"a":[true,null,1.5,"x"],"m":{"k":"v"}})");
  // The list under `a` could be converted, but yaml_map_to_json gives an empty object for a value
  // that isn't a mapping.
  EXPECT_EQ(yaml_map_to_json(*find(*file->value().as_mapping(), "a")).dump(), "{}");
  // `!t a` is a string under its tag, so string_keys leaves it alone and to_json then refuses the
  // tagged key.
  auto tagged_key = parse("!t a: 1\n", list);
  EXPECT_EQ(yaml_map_to_json(tagged_key->value()).dump(), "{}");
}

TEST(Slash, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(slash("reports\\sales\\a.yml"), "reports/sales/a.yml");
  EXPECT_EQ(slash("a/b"), "a/b");
  // FF can't occur in UTF-8 and comes out as EF BF BD, the encoding of the replacement character
  // U+FFFD.
  EXPECT_EQ(slash("bad\xff"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace karvo_core::yaml
