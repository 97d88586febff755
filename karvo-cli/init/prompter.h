// Questions and answers for `karvo init`: questions, lists and hints go to
// standard error and answers come line by line from standard input, so
// nothing here touches standard output. Every failure is a plain text that
// ends the wizard. A Choice points into the loaded registry index and lives
// no longer than it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-cli/output/console.h"
#include "karvo-core/manager/index.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo::init {

inline constexpr std::string_view kInputEnded = "input ended before setup finished";

/// Where a Prompter writes and reads: the process's standard error and
/// standard input (stdin_prompts.h), or a test's script.
class PromptIo {
 public:
  virtual ~PromptIo() = default;
  /// Writes the text as it is and flushes; failures are ignored.
  virtual void write(std::string_view text) = 0;
  /// One line without its line end; none at end of input. A hidden read
  /// doesn't echo what is typed when standard input is a terminal.
  virtual output::LineRead read_line(bool hidden) = 0;
};

/// One entry of a pick list: the package that provides the plugin, and the plugin.
struct Choice {
  const karvo_core::manager::IndexPackage* package = nullptr;
  const karvo_protocol::PluginId* plugin = nullptr;
};

/// The plugins of `kind` the packages provide, sorted by name byte by byte;
/// equal names keep the index order.
std::vector<Choice> choices(const std::vector<karvo_core::manager::IndexPackage>& packages,
                            karvo_protocol::Kind kind);

class Prompter {
 public:
  explicit Prompter(PromptIo& io) : io_(io) {}

  /// One trimmed answer. An empty one, or the end of input, gives the default
  /// when there is one (an empty default counts); end of input without one
  /// fails with kInputEnded.
  karvo::Result<std::string> read(const std::optional<std::string>& fallback, bool hidden = false);
  /// Writes "{question} [{default}]: " (or "{question}: " without a non-empty default) and reads.
  karvo::Result<std::string> ask(std::string_view question,
                                 const std::optional<std::string>& fallback);
  /// Lists the choices once and asks until the answer names one of them (or,
  /// when `several`, any number, by number or exact name, comma-separated).
  karvo::Result<std::vector<Choice>> pick(std::string_view question,
                                          const std::vector<Choice>& list, bool several);
  void write(std::string_view text) { io_.write(text); }
  /// Whether standard input has ended.
  bool input_ended() const { return ended_; }

 private:
  PromptIo& io_;
  bool ended_ = false;
};

/// The choices one pick answer names, in answer order; none when the answer
/// isn't acceptable.
std::optional<std::vector<Choice>> resolve_pick(std::string_view answer,
                                                const std::vector<Choice>& list, bool several);

}  // namespace karvo::init
