// The process's PromptIo: questions to standard error, answers from standard
// input, whose stdio lock it holds for its whole life so nothing else in the
// process reads the terminal meanwhile. A hidden read on a terminal turns
// echo off and puts the terminal's settings back on every way out: an
// answer, end of input, a read error, or Ctrl-C (and the other signals that
// end a program), whose default action then runs.
#pragma once

#include "karvo-cli/init/prompter.h"
#include "karvo-cli/output/console.h"

namespace karvo::init {

class StdinPrompts final : public PromptIo {
 public:
  StdinPrompts();
  ~StdinPrompts() override;
  StdinPrompts(const StdinPrompts&) = delete;
  StdinPrompts& operator=(const StdinPrompts&) = delete;

  void write(std::string_view text) override;
  output::LineRead read_line(bool hidden) override;
};

}  // namespace karvo::init
