/*
 * Tests the removal of leading comments and the classification of statements, with one table of
 * named rows for each. The first table checks the remaining text and also that it is a view ending
 * where the input ends. The second covers keywords in mixed case, with parentheses and Unicode
 * spaces around them, and near misses that have to stay Other.
 */
#include <gtest/gtest.h>

#include <string>

#include "karvo-core/sqlsplit/sqlsplit.h"

namespace {

using karvo_core::sqlsplit::classify;
using karvo_core::sqlsplit::StatementKind;
using karvo_core::sqlsplit::strip_leading_comments;

TEST(StripLeadingComments, ReturnsSuffixAfterCommentsAndSpace) {
  const struct {
    const char* name;
    // Owns its characters, so the view returned for a row can be compared by address while the
    // table exists.
    std::string text;
    std::string rest;
  } cases[] = {
      {"nothing to strip", "select 1", "select 1"},
      {"empty", "", ""},
      {"only white space", " \t\r\n", ""},
      {"line comments", "-- a\n  -- b\r\nselect 1 -- c", "select 1 -- c"},
      {"nested block comments", "/* a /* b */ c */ /**/select 1", "select 1"},
      {"mixed", "\n/* a */ -- b\n /* c\n */\tselect 1", "select 1"},
      {"unterminated block comment", "/* a /* b */ select 1", ""},
      {"line comment without feed", "-- select 1", ""},
      {"single character left", " -", "-"},
      {"lone slash", "/ x", "/ x"},
      {"unicode white space", "\xE2\x80\x83/* a */\xC2\xA0x", "x"},
      {"template tag follows", "-- header\n{{ config() }}", "{{ config() }}"},
  };
  // Taken by reference, so `c.text` is the string in the table and not a copy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view rest = strip_leading_comments(c.text);
    EXPECT_EQ(rest, c.rest);
    // A view into the argument, never a copy.
    EXPECT_EQ(rest.data() + rest.size(), c.text.data() + c.text.size());
  }
}

TEST(SqlClassify, TellsQueriesTempObjectsAndOthers) {
  // `create or temp table` is Other because `or` without `replace` leaves the check at the second
  // word, which isn't `temp`. The last three rows yield no words at all, so the comparisons run
  // against empty views and fail.
  const struct {
    const char* name;
    std::string text;
    StatementKind kind;
  } cases[] = {
      {"select", "select 1", StatementKind::Query},
      {"comments space and parenthesis before select",
       "/* a */ -- b\n \t( (SELECT 1) union (select 2))", StatementKind::Query},
      {"parenthesis glued to the word", "((Select 1)", StatementKind::Query},
      {"with decides whatever follows", "WITH x AS (delete from t returning *) select * from x",
       StatementKind::Query},
      {"unicode space between words", "create\xE3\x80\x80temp\xC2\xA0table t (a int)",
       StatementKind::CreateTemp},
      {"create or replace temp view", "CREATE OR REPLACE TEMP VIEW v AS select 1",
       StatementKind::CreateTemp},
      {"create temporary table", "create temporary table t(a int)", StatementKind::CreateTemp},
      {"object word followed by parenthesis", "create temp table(", StatementKind::CreateTemp},
      {"create table", "create table t (a int)", StatementKind::Other},
      {"create or temp table", "create or temp table t (a int)", StatementKind::Other},
      {"create or replace table", "create or replace table t (a int)", StatementKind::Other},
      {"create temp function", "create temp function f()", StatementKind::Other},
      {"create temp alone", "create temp", StatementKind::Other},
      {"insert", "insert into t select 1", StatementKind::Other},
      {"empty", "", StatementKind::Other},
      {"only comments", "-- select 1\n/* select */", StatementKind::Other},
      {"only parentheses", "( ( (", StatementKind::Other},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify(c.text), c.kind);
  }
}

}  // namespace
