/*
 * Checks how `split` cuts SQL text into statements and how `push_statement` turns one range of it
 * into a trimmed statement with its line. Four tests are tables of SplitCase rows: a loop passes
 * each row's SQL to `split` and compares the whole result, so a wrong text, line, order or number
 * of statements fails the row. The remaining tests build their inputs by hand for line counting,
 * white space and `push_statement` itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo-core/sqlsplit/sqlsplit.h"

namespace karvo_core::sqlsplit {
// Lets failures show the statements instead of their bytes.
static void PrintTo(const Statement& s, std::ostream* os) {
  *os << "{line " << s.line << ": " << s.text << "}";
}
}  // namespace karvo_core::sqlsplit

namespace {

using karvo_core::sqlsplit::push_statement;
using karvo_core::sqlsplit::split;
using karvo_core::sqlsplit::Statement;

// One row of a table test. `expected` can be written as nested braces because Statement is an
// aggregate, and its defaulted `==` compares both text and line.
struct SplitCase {
  const char* name;
  std::string sql;
  std::vector<Statement> expected;
};

TEST(SqlSplit, SplitsAtTopLevelSemicolons) {
  const SplitCase cases[] = {
      {"empty input", "", {}},
      {"only semicolons and white space", " ;\n;\t; \r\n ;", {}},
      {"two on one line", "select 1; select 2", {{"select 1", 1}, {"select 2", 1}}},
      {"line after two feeds and spaces",
       "select 1;\n\n   select 2;",
       {{"select 1", 1}, {"select 2", 3}}},
      {"no final semicolon", "\n\n  select 1  \n", {{"select 1", 3}}},
      {"leading line comment kept", "-- total\nselect 1", {{"-- total\nselect 1", 1}}},
      {"trailing line comment dropped", "select 1; -- done", {{"select 1", 1}}},
      {"block comment alone dropped", "/* nothing */;select 1", {{"select 1", 1}}},
      {"inner comment kept", "select /* a; b */ 1", {{"select /* a; b */ 1", 1}}},
      {"semicolon in line comment",
       "select 1 -- a; b\n, 2; select 3",
       {{"select 1 -- a; b\n, 2", 1}, {"select 3", 2}}},
      {"lone dash and slash are ordinary",
       "select 4 - 2 / 1; select 5",
       {{"select 4 - 2 / 1", 1}, {"select 5", 1}}},
      {"utf8 passes through",
       "select 'é;ü' as \"ß\"; select 2",
       {{"select 'é;ü' as \"ß\"", 1}, {"select 2", 1}}},
  };
  // A failed EXPECT_EQ lets the loop go on, so one run reports every failing row under its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.sql), c.expected);
  }
}

// A backslash is doubled here for C++, so `split` sees a single one. In a plain string the quote
// after it closes the run and the next semicolon cuts; behind an `E` prefix the backslash takes
// that quote with it and the run stays open. In `'a''''; b'` two doubled quotes pass before the
// semicolon, and only the quote after `b` closes the run.
TEST(SqlSplit, NeverSplitsInsideQuotedRuns) {
  const SplitCase cases[] = {
      {"single quotes", "select ';'; select 2", {{"select ';'", 1}, {"select 2", 1}}},
      {"double quotes",
       "select 1 as \"a;b\"; select 2",
       {{"select 1 as \"a;b\"", 1}, {"select 2", 1}}},
      {"backticks", "select `a;b`; select 2", {{"select `a;b`", 1}, {"select 2", 1}}},
      {"doubled quote",
       "select 'it''s; fine'; select 2",
       {{"select 'it''s; fine'", 1}, {"select 2", 1}}},
      {"doubled quote at the end of the run",
       "select 'a''''; b'; select 2",
       {{"select 'a''''; b'", 1}, {"select 2", 1}}},
      {"other quote characters inside",
       "select '\"`;'; select 2",
       {{"select '\"`;'", 1}, {"select 2", 1}}},
      // Backslashes mean nothing outside escape strings.
      {"backslash in a plain string",
       "select 'a\\'; select 2",
       {{"select 'a\\'", 1}, {"select 2", 1}}},
      {"E string with escaped quote",
       "select E'it\\'s; fine', e'\\\\'; select 2",
       {{"select E'it\\'s; fine', e'\\\\'", 1}, {"select 2", 1}}},
      {"lower-case e string with escaped quote",
       "select e'it\\'s; x'; select 2",
       {{"select e'it\\'s; x'", 1}, {"select 2", 1}}},
      {"E string with doubled quote",
       "select E'a'';b'; select 2",
       {{"select E'a'';b'", 1}, {"select 2", 1}}},
      {"E string with doubled and escaped quotes",
       "select E'a''\\'; b'; select 2",
       {{"select E'a''\\'; b'", 1}, {"select 2", 1}}},
      {"E ending a word is no prefix",
       "select some'a\\'; select (type'b\\'); select 3",
       {{"select some'a\\'", 1}, {"select (type'b\\')", 1}, {"select 3", 1}}},
      {"escaped quote leaves an E string open",
       "select E'a\\'; select 2",
       {{"select E'a\\'; select 2", 1}}},
      {"unterminated quote takes the rest",
       "select 1; select 'a; select 2",
       {{"select 1", 1}, {"select 'a; select 2", 1}}},
      {"unterminated backtick takes the rest", "select `a; b", {{"select `a; b", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.sql), c.expected);
  }
}

// A dollar run ends only at the tag that opened it: in `$a$ $b$; $a$` the `$b$` is body text.
// Without a second dollar right after the name there is no tag, so the semicolon after `$abc`
// still cuts.
TEST(SqlSplit, SkipsDollarQuotedBodies) {
  const SplitCase cases[] = {
      {"empty and named tags",
       "do $$ begin; end $$; create function f() as $fn$ x; y $fn$",
       {{"do $$ begin; end $$", 1}, {"create function f() as $fn$ x; y $fn$", 1}}},
      {"other tags inside",
       "select $a$ $b$; $a$; select 2",
       {{"select $a$ $b$; $a$", 1}, {"select 2", 1}}},
      {"tag is case-sensitive",
       "select $a$ ; $A$; $a$; select 2",
       {{"select $a$ ; $A$; $a$", 1}, {"select 2", 1}}},
      {"tag with digits and underscore",
       "select $_x1$;$_x1$;2",
       {{"select $_x1$;$_x1$", 1}, {"2", 1}}},
      // The closing tag is passed whole, so its name can't open another run.
      {"closing tag passed whole",
       "select $a$x$a$b$; select 2",
       {{"select $a$x$a$b$", 1}, {"select 2", 1}}},
      {"parameter", "select $1; select $2", {{"select $1", 1}, {"select $2", 1}}},
      {"dollar at the end", "select 1$", {{"select 1$", 1}}},
      {"name not closed by dollar", "select $abc; select 2", {{"select $abc", 1}, {"select 2", 1}}},
      {"name running to the end", "select 1; select $abc", {{"select 1", 1}, {"select $abc", 1}}},
      {"tag inside a word opens",
       "select a$b$c; select 2 $b$; select 3",
       {{"select a$b$c; select 2 $b$", 1}, {"select 3", 1}}},
      {"unclosed tag takes the rest",
       "select 1; select $q$ a; b; c",
       {{"select 1", 1}, {"select $q$ a; b; c", 1}}},
      {"quotes inside a dollar body",
       "select $$ it's; $$; select 2",
       {{"select $$ it's; $$", 1}, {"select 2", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.sql), c.expected);
  }
}

TEST(SqlSplit, NestsBlockComments) {
  const SplitCase cases[] = {
      {"semicolons at two depths",
       "/* a; /* b; */ c; */ select 1; select 2",
       {{"/* a; /* b; */ c; */ select 1", 1}, {"select 2", 1}}},
      {"slash star slash stays open",
       "/*/ ; */ select 1; select 2",
       {{"/*/ ; */ select 1", 1}, {"select 2", 1}}},
      {"unterminated comment takes the rest",
       "select 1; select 2 /* ; select 3",
       {{"select 1", 1}, {"select 2 /* ; select 3", 1}}},
      {"unclosed inner comment",
       "select 1 /* /* */ ; select 2",
       {{"select 1 /* /* */ ; select 2", 1}}},
      {"only nested comments", "/* /* x */ */ ; -- y", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.sql), c.expected);
  }
}

TEST(SqlSplit, CountsLinesByLineFeedsOnly) {
  const std::string lf = "select 1;\n\n-- note\nselect 2;\n  /* a\n b */ select 3\n";
  std::string crlf;
  // Both inputs must give the same line numbers, while the added carriage returns stay in the text
  // wherever they fall inside a statement.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<Statement> expected_lf = {
      {"select 1", 1}, {"-- note\nselect 2", 3}, {"/* a\n b */ select 3", 5}};
  EXPECT_EQ(split(lf), expected_lf);
  const std::vector<Statement> expected_crlf = {
      {"select 1", 1}, {"-- note\r\nselect 2", 3}, {"/* a\r\n b */ select 3", 5}};
  EXPECT_EQ(split(crlf), expected_crlf);
  // A carriage return alone doesn't end a line.
  const std::vector<Statement> expected_cr = {{"select 1", 1}, {"select 2", 1}};
  EXPECT_EQ(split("select 1;\r\rselect 2"), expected_cr);
}

TEST(SqlSplit, TrimsUnicodeWhiteSpace) {
  // U+00A0, U+3000, U+2028 and U+0085 around the statements; the line counts
  // only the line feed.
  const std::string sql = "\xC2\xA0select 1\xE3\x80\x80;\n\xE2\x80\xA8select 2\xC2\x85";
  const std::vector<Statement> expected = {{"select 1", 1}, {"select 2", 2}};
  EXPECT_EQ(split(sql), expected);
  // A lone lead byte isn't white space and stays.
  const std::vector<Statement> kept = {{"select 1\xC2", 1}};
  // 0xC2 is the first byte of both U+00A0 and U+0085 in UTF-8, so trimming has to match whole
  // sequences; dropping single bytes would lose this one.
  EXPECT_EQ(split("select 1\xC2"), kept);
}

TEST(PushStatement, AppendsTrimmedPieceWithItsLine) {
  // The semicolons are at offsets 1, 9 and 18, so the first two ranges below each start just after
  // one and stop before the next.
  const std::string input = "a;\n\n  b  ;\n/* c */;";
  std::vector<Statement> statements;
  push_statement(input, 2, 9, statements);
  push_statement(input, 10, 18, statements);  // only a comment: dropped
  push_statement(input, 0, 0, statements);    // empty: dropped
  const std::vector<Statement> expected = {{"b", 3}};
  EXPECT_EQ(statements, expected);
}

}  // namespace
