// A PromptIo for tests: answers from a script, everything written kept in
// `shown`, and which reads were hidden.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "karvo-cli/init/prompter.h"

namespace karvo::init {

class ScriptIo final : public PromptIo {
 public:
  explicit ScriptIo(std::vector<std::string> lines) : lines_(lines.begin(), lines.end()) {}

  void write(std::string_view text) override { shown += text; }
  output::LineRead read_line(bool is_hidden) override {
    hidden.push_back(is_hidden);
    if (failure) return karvo::fail(*failure);
    if (lines_.empty()) return std::optional<std::string>();
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return std::optional<std::string>(std::move(line));
  }

  std::string shown;
  std::vector<bool> hidden;
  std::optional<std::string> failure;

 private:
  std::deque<std::string> lines_;
};

}  // namespace karvo::init
