/*
 * Checks the bar's cells, the cutting of its message and its silence after finish(), using a
 * terminal that writes into a string.
 */
#include "karvo-cli/output/progress_bar.h"

#include <gtest/gtest.h>

namespace karvo::output {
namespace {

TEST(ProgressBar, CellsFillWithAMovingEdge) {
  EXPECT_EQ(bar_cells(0, 4, 4, false), "\u2591\u2591\u2591\u2591");
  // 1 * 4 / 4 gives one filled cell; the edge takes the next, leaving two empty.
  EXPECT_EQ(bar_cells(1, 4, 4, false), "\u2588\u2589\u2591\u2591");
  EXPECT_EQ(bar_cells(4, 4, 4, false), "\u2588\u2588\u2588\u2588");
  EXPECT_EQ(bar_cells(1, 4, 4, true), "\x1b[32m\u2588\u2589\x1b[0m\x1b[2m\u2591\u2591\x1b[0m");
}

TEST(ProgressBar, CutsTheMessageToTheTerminalWidth) {
  std::string drawn;
  BarTerminal terminal{[&](std::string_view text) { drawn = text; }, [] { return std::size_t{44}; }};
  ProgressBar bar(3, terminal, false, false);
  bar.set_message("\u00e9t\u00e9 report");
  // 1 + 1 + 30 + 1 + 3 + 1 = 37 columns used; 7 characters of the message fit.
  EXPECT_TRUE(bar.line().ends_with("] 0/3 \u00e9t\u00e9 rep")) << bar.line();
}

TEST(ProgressBar, DrawsNothingOnceFinished) {
  std::string drawn;
  BarTerminal terminal{[&](std::string_view text) { drawn += text; }, [] { return std::size_t{80}; }};
  ProgressBar bar(2, terminal, false, true);
  // The tick thread writes to `drawn` too; finish() joins it, so the string can then be used
  // without a lock.
  bar.finish();
  drawn.clear();
  bar.advance();
  bar.suspend([&] { drawn += "line"; });
  EXPECT_EQ(drawn, "line");
}

}  // namespace
}  // namespace karvo::output
