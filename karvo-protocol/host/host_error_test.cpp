/*
 * Pins the exact wording of every error kind and the rules for reading the two launch settings,
 * without starting a process. The tables feed pure functions, and a row's trace label tells which
 * one failed. Whole strings are compared, so a change of wording in text() has to be made here as
 * well.
 */
#include "karvo-protocol/host/host_error.h"

#include <gtest/gtest.h>

#include "karvo-protocol/host/child_process.h"

namespace karvo_protocol::host {
namespace {

// A crash has three rows because its text branches on the status and on the log lines; a version
// mismatch has two, one for each side that may need the update.
TEST(HostError, RendersEveryKind) {
  const struct {
    const char* name;
    HostError error;
    const char* text;
  } cases[] = {
      {"cannot start", CannotStart{"karvo-source-pg", "No such file or directory"},
       "can't start plugin `karvo-source-pg`: No such file or directory"},
      {"crashed with status and lines", Crashed{"p", {"a", "b"}, ExitStatus{false, 1}},
       "plugin `p` exited unexpectedly (exit status: 1); its last log lines:\n  a\n  b"},
      {"crashed by signal", Crashed{"p", {}, ExitStatus{true, 9}},
       "plugin `p` exited unexpectedly (signal: 9)"},
      {"closed output", Crashed{"p", {}, std::nullopt}, "plugin `p` closed its output unexpectedly"},
      {"violation", ProtocolViolation{"p", "nothing to deliver"},
       "plugin `p` broke the protocol: nothing to deliver"},
      {"newer plugin", VersionMismatch{"p", 0, 0, 1, 1},
       "plugin `p` speaks protocol versions 1..=1, but this KARVO core speaks 0..=0; update KARVO"},
      {"older plugin", VersionMismatch{"p", 2, 3, 0, 1},
       "plugin `p` speaks protocol versions 0..=1, but this KARVO core speaks 2..=3; update the "
       "plugin"},
      {"timeout", Timeout{"p", "the hello reply"},
       "plugin `p` didn't answer in time (waiting for the hello reply)"},
      {"unexpected", UnexpectedReply{"p", "`Written`", "a check reply"},
       "plugin `p` sent `Written` where a check reply was expected"},
      {"plugin error", PluginError{"p", "boom; try again"}, "boom; try again"},
      {"invalid arrow", InvalidArrow{"p", "bad"}, "plugin `p` sent invalid Arrow data: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.error), c.text);
  }
}

TEST(HandshakeTimeout, ReadsDigitsOrFallsBackToThirtySeconds) {
  using std::chrono::milliseconds;
  // The whole value must parse: "250ms" is not cut to 250 but falls back, while "0" is a real zero
  // time-out and not a request for the default. 18446744073709551616 is 2^64, one more than 64
  // unsigned bits hold, so it falls back too.
  const struct {
    const char* value;
    milliseconds expected;
  } cases[] = {
      {"+250", milliseconds(250)},        {"0", milliseconds(0)},
      {"250ms", milliseconds(30000)},     {"-5", milliseconds(30000)},
      {"", milliseconds(30000)},          {"+", milliseconds(30000)},
      {"18446744073709551616", milliseconds(30000)}, {" 5", milliseconds(30000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(handshake_timeout(c.value), c.expected);
  }
  EXPECT_EQ(handshake_timeout(nullptr), milliseconds(30000));
}

// A host value of "0" gives none even on two terminals, so the child inherits it. With no host
// value, one missing terminal is enough for "0".
TEST(InteractiveValue, PassesTheHostValueOrTestsBothTerminals) {
  EXPECT_EQ(interactive_value("", false, false), std::nullopt);
  EXPECT_EQ(interactive_value("0", true, true), std::nullopt);
  EXPECT_EQ(interactive_value(nullptr, true, true), "1");
  EXPECT_EQ(interactive_value(nullptr, true, false), "0");
  EXPECT_EQ(interactive_value(nullptr, false, true), "0");
}

}  // namespace
}  // namespace karvo_protocol::host
