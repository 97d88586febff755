// Implementation details: one pass over the words, level by level; an option
// is looked up in the current command first, then among the globals, so a
// global option counts the same wherever it stands. Errors met while reading
// (unknown words, bad values, repeats) end the pass at once; required
// arguments and conflicts are checked after the last word, as is the rule
// that a command with subcommands needs one.

#include "karvo-cli/cli/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "karvo-cli/cli/matches.h"
#include "karvo-cli/exit_status.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo::cli {
namespace {

using Exit = karvo::Unexpected<ParserExit>;

// A lone `-` counts as an ordinary word, but `-5` and `--` are option words. `next_value` relies
// on this too, so a value that starts with a dash has to be attached, as in `--set=-5`.
bool is_option_word(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

std::string possible_values(const ArgSpec& arg) {
  std::string names;
  for (const ChoiceValue& value : arg.choices) {
    if (!names.empty()) names += ", ";
    names += value.name;
  }
  return fmt::format("\n  [possible values: {}]", names);
}

// The unsigned integer reader behind `--preview`, with its reasons.
karvo::Result<std::uint64_t> parse_row_count(std::string_view text) {
  std::string_view digits = text;
  // One leading plus is allowed, so `+7` gives 7, while a lone `+` is reported as an invalid digit
  // and not as an empty string.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    return karvo::fail(text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string");
  }
  // With digits proven here, the only failure left for `from_chars` is overflow:
  // 99999999999999999999 is above 18446744073709551615 and gets the message below.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return karvo::fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return karvo::fail("number too large to fit in target type");
  }
  return value;
}

// Walks the words once, extending `path_` and `levels_` as subcommands are entered. The results
// point into the tree given as `root` and the words are only viewed, so both must outlive the
// matcher, and the tree must outlive the returned matches as well. `run` moves the levels out, so
// one matcher serves one parse.
class Matcher {
 public:
  // Only the last path component names the program in messages: `/usr/local/bin/karvo` becomes
  // `karvo`. The root level is there from the start, so `current()` and `level_for` never meet an
  // empty list.
  Matcher(const CommandSpec& root, std::span<const std::string> words)
      : root_(root), words_(words),
        program_(words.empty() ? std::string("karvo") : std::filesystem::path(words[0]).filename().string()) {
    levels_.push_back(Level{&root, {}});
    path_.push_back(&root);
  }

  karvo::Result<Matches, ParserExit> run() {
    if (words_.size() <= 1) return Exit(ParserExit{exit_status::kUsage, "", help()});
    while (next_ < words_.size()) {
      const std::size_t index = next_++;
      auto done = read_word(index);
      if (!done) return Exit(std::move(done.error()));
      // A help or version request ends the loop before later words and the final checks, so `new
      // --help` needs no DIR. An error in an earlier word still comes first.
      if (stop_) return Exit(std::move(*stop_));
    }
    auto checked = check_end();
    if (!checked) return Exit(std::move(checked.error()));
    return std::move(levels_);
  }

 private:
  const CommandSpec& current() const { return *path_.back(); }

  std::string help() const { return help_page(program_, path_, root_.args); }

  /// `tip`, when not empty, is a line of advice after the message.
  ParserExit usage_error(std::string_view message, std::string_view tip = {}) const {
    // The tip brings its own blank line, so without one the layout keeps a single blank line
    // before the usage. That usage line follows `path_`, so it names the deepest command entered
    // when the error was met.
    const std::string tip_line = tip.empty() ? std::string() : fmt::format("\n  tip: {}\n", tip);
    return ParserExit{exit_status::kUsage, "",
                      fmt::format("error: {}\n{}\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                                  tip_line, usage_line(program_, path_))};
  }

  karvo::Result<void, ParserExit> read_word(std::size_t index) {
    const std::string& word = words_[index];
    // The first `--` is dropped and switches option reading off; it must be caught before the
    // long-option test, which it would also pass. Subcommand names are still recognised
    // afterwards, so in `-- run -v` the last word becomes a positional of `run`.
    if (!after_separator_ && word == "--") {
      after_separator_ = true;
      return {};
    }
    if (!after_separator_ && word.starts_with("--")) return long_word(index);
    if (!after_separator_ && is_option_word(word)) return short_word(index);
    if (!current().subcommands.empty()) return command_word(word);
    return positional_word(index);
  }

  const ArgSpec* find_arg(auto matches) const {
    for (const ArgSpec& arg : current().args) {
      if (matches(arg)) return &arg;
    }
    for (const ArgSpec& arg : root_.args) {
      if (matches(arg)) return &arg;
    }
    return nullptr;
  }

  // Globals go to the root level wherever they were written, which is how `-v run -v` is seen as a
  // repeat.
  Level& level_for(const ArgSpec& arg) { return arg.global ? levels_.front() : levels_.back(); }

  karvo::Result<void, ParserExit> long_word(std::size_t index) {
    const std::string_view word = words_[index];
    const std::size_t equals = word.find('=');
    // For `--color=always` the equals sign is at index 7, so the 5 characters after the dashes
    // make the name. Only the first equals sign splits: `--var=z=` passes on `z=`.
    const std::string_view name = word.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    std::optional<std::string> attached;
    if (equals != std::string_view::npos) attached = std::string(word.substr(equals + 1));
    if (name == "help" && !attached) return request_help();
    if (name == "version" && !attached && path_.size() == 1) return request_version();
    // Positionals have an empty long name, so without this test `--=x`, whose name is empty, would
    // match one.
    const ArgSpec* arg = find_arg([&](const ArgSpec& spec) { return !spec.is_positional() && spec.long_name == name; });
    if (arg == nullptr) {
      const std::string message = fmt::format("unexpected argument '--{}' found", karvo_text::lossy_utf8(name));
      // Other tools spell it `--json`; here JSON output is a log format of every command.
      if (name == "json") return Exit(usage_error(message, "for one JSON object per line, use '--log-format json'"));
      return Exit(usage_error(message));
    }
    return take(*arg, std::move(attached), index);
  }

  karvo::Result<void, ParserExit> short_word(std::size_t index) {
    const std::string_view word = words_[index];
    // Letters are read until one takes a value: in `-qs a` the flag `q` is recorded and `s` then
    // takes the next word; in `-sa` the rest of the word is the value.
    for (std::size_t pos = 1; pos < word.size(); ++pos) {
      const char letter = word[pos];
      if (letter == 'h') return request_help();
      if (letter == 'V' && path_.size() == 1) return request_version();
      const ArgSpec* arg = find_arg([&](const ArgSpec& spec) { return spec.short_name != 0 && spec.short_name == letter; });
      if (arg == nullptr) {
        return Exit(usage_error(fmt::format("unexpected argument '-{}' found", karvo_text::lossy_utf8(word.substr(pos, 1)))));
      }
      if (arg->kind == ValueKind::Flag) {
        // A flag followed by `=` is handed on with its value so that `take` refuses it; otherwise
        // `=` would be looked up as a letter.
        if (pos + 1 < word.size() && word[pos + 1] == '=') return take(*arg, std::string(word.substr(pos + 2)), index);
        auto taken = take(*arg, std::nullopt, index);
        if (!taken) return taken;
        continue;
      }
      std::string_view rest = word.substr(pos + 1);
      if (rest.starts_with('=')) return take(*arg, std::string(rest.substr(1)), index);
      return take(*arg, rest.empty() ? std::nullopt : std::optional<std::string>(rest), index);
    }
    return {};
  }

  karvo::Result<void, ParserExit> command_word(const std::string& word) {
    for (const CommandSpec& sub : current().subcommands) {
      if (sub.name != word) continue;
      path_.push_back(&sub);
      levels_.push_back(Level{&sub, {}});
      // A command that needs a subcommand shows its help when nothing follows it.
      if (!sub.subcommands.empty() && next_ == words_.size()) stop_ = ParserExit{exit_status::kUsage, "", help()};
      return {};
    }
    if (word == "help") return help_command();
    return Exit(usage_error(fmt::format("unrecognized subcommand '{}'", karvo_text::lossy_utf8(word))));
  }

  karvo::Result<void, ParserExit> help_command() {
    // Every remaining word must name a subcommand, so `help -v` is refused. Only `path_` is
    // extended here; `levels_` is not read again, since the parse ends with a help page or an
    // error.
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      const auto& subs = current().subcommands;
      const auto found = std::find_if(subs.begin(), subs.end(), [&](const CommandSpec& sub) { return sub.name == word; });
      if (found == subs.end()) {
        return Exit(usage_error(fmt::format("unrecognized subcommand '{}'", karvo_text::lossy_utf8(word))));
      }
      path_.push_back(&*found);
    }
    return request_help();
  }

  karvo::Result<void, ParserExit> positional_word(std::size_t index) {
    const std::string& word = words_[index];
    Level& level = levels_.back();
    for (const ArgSpec& arg : current().args) {
      if (!arg.is_positional()) continue;
      // Positionals fill in declared order. A single one that has its value is passed over; a
      // repeating one never is, so nothing declared after it would get a word.
      if (!arg.multiple && level.find(arg.id) != nullptr) continue;
      auto checked = check_value(arg, word);
      if (!checked) return checked;
      record(arg, index).values.push_back(word);
      return {};
    }
    return Exit(usage_error(fmt::format("unexpected argument '{}' found", karvo_text::lossy_utf8(word))));
  }

  karvo::Result<void, ParserExit> request_help() {
    // The request is stored, not returned as an error; `run` looks at `stop_` after each word and
    // turns it into the exit.
    stop_ = ParserExit{0, help(), ""};
    return {};
  }

  karvo::Result<void, ParserExit> request_version() {
    stop_ = ParserExit{0, fmt::format("karvo {}\n", KARVO_VERSION_TEXT), ""};
    return {};
  }

  // Finds or creates the entry, so repeated uses share one and `first_word` keeps the index of the
  // first. The reference lasts only until the level gains another argument, because the vector may
  // move its elements.
  MatchedArg& record(const ArgSpec& arg, std::size_t index) {
    Level& level = level_for(arg);
    for (MatchedArg& matched : level.args) {
      if (matched.spec == &arg) return matched;
    }
    level.args.push_back(MatchedArg{&arg, {}, index});
    return level.args.back();
  }

  std::optional<std::string> next_value() {
    if (next_ >= words_.size() || is_option_word(words_[next_])) return std::nullopt;
    return words_[next_++];
  }

  karvo::Result<void, ParserExit> take(const ArgSpec& arg, std::optional<std::string> attached, std::size_t index) {
    const std::string shown = display_arg(arg);
    // Repeats are refused before values are gathered, so a second `--set` is reported as such even
    // when its value is missing or bad.
    if (!arg.multiple && level_for(arg).find(arg.id) != nullptr) {
      return Exit(usage_error(fmt::format("the argument '{}' cannot be used multiple times", shown)));
    }
    if (arg.kind == ValueKind::Flag) {
      if (attached) {
        return Exit(usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                            karvo_text::lossy_utf8(*attached), shown)));
      }
      record(arg, index);
      return {};
    }
    std::vector<std::string> values = gather_values(arg, std::move(attached));
    if (values.empty()) return Exit(usage_error(missing_value(arg)));
    for (const std::string& value : values) {
      auto checked = check_value(arg, value);
      if (!checked) return checked;
    }
    MatchedArg& matched = record(arg, index);
    for (std::string& value : values) matched.values.push_back(std::move(value));
    return {};
  }

  // The attached value, else the next word (all following ones for a greedy
  // option), else the stand-in of an optional value; empty when none is there.
  std::vector<std::string> gather_values(const ArgSpec& arg, std::optional<std::string> attached) {
    std::vector<std::string> values;
    if (attached) {
      // An attached value is the only one even for a greedy option: in `--select=a b` the `b` is
      // read as a positional.
      values.push_back(std::move(*attached));
      return values;
    }
    while (auto value = next_value()) {
      values.push_back(std::move(*value));
      if (!arg.greedy) break;
    }
    if (values.empty() && arg.optional_value) values.emplace_back(arg.default_value);
    return values;
  }

  std::string missing_value(const ArgSpec& arg) const {
    std::string message = fmt::format("a value is required for '{}' but none was supplied", display_arg(arg));
    if (arg.kind == ValueKind::Choice) message += possible_values(arg);
    return message;
  }

  karvo::Result<void, ParserExit> check_value(const ArgSpec& arg, const std::string& value) const {
    if (arg.kind == ValueKind::Path) {
      // An empty path counts as no value at all, whether attached or a word of its own. The bytes
      // of a path are not checked, since file names need not be valid UTF-8.
      if (value.empty()) return Exit(usage_error(missing_value(arg)));
      return {};
    }
    // This has to precede the message below, which shows the value as it stands, without
    // `lossy_utf8`.
    if (!karvo_text::is_valid_utf8(value)) return Exit(usage_error("invalid UTF-8 was detected"));
    const std::string invalid = fmt::format("invalid value '{}' for '{}'", value, display_arg(arg));
    switch (arg.kind) {
      case ValueKind::Flag:
      case ValueKind::Text:
      case ValueKind::Path:
        return {};
      case ValueKind::Choice: {
        const bool known = std::any_of(arg.choices.begin(), arg.choices.end(),
                                       [&](const ChoiceValue& choice) { return choice.name == value; });
        if (known) return {};
        return Exit(usage_error(invalid + possible_values(arg)));
      }
      case ValueKind::Var: {
        auto pair = parse_var(value);
        if (pair) return {};
        return Exit(usage_error(fmt::format("{}: {}", invalid, pair.error())));
      }
      case ValueKind::RowCount: {
        auto count = parse_row_count(value);
        if (count) return {};
        return Exit(usage_error(fmt::format("{}: {}", invalid, count.error())));
      }
    }
    return {};
  }

  karvo::Result<void, ParserExit> check_end() const {
    const CommandSpec& command = current();
    if (!command.subcommands.empty()) {
      std::string names;
      for (const CommandSpec& sub : command.subcommands) names += fmt::format("{}, ", sub.name);
      std::string chain = program_;
      for (std::size_t i = 1; i < path_.size(); ++i) chain += fmt::format(" {}", path_[i]->name);
      return Exit(usage_error(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}help]",
                                          chain, names)));
    }
    auto conflicts = check_conflicts();
    if (!conflicts) return conflicts;
    for (const Level& level : levels_) {
      for (const ArgSpec& arg : level.command->args) {
        if (arg.required && level.find(arg.id) == nullptr) {
          return Exit(usage_error(
              fmt::format("the following required arguments were not provided:\n  {}", display_arg(arg))));
        }
      }
    }
    return {};
  }

  // The argument given first is named first, the one it can't go with second.
  karvo::Result<void, ParserExit> check_conflicts() const {
    std::vector<const MatchedArg*> given;
    for (const Level& level : levels_) {
      for (const MatchedArg& matched : level.args) given.push_back(&matched);
    }
    // Globals come first in the collection wherever they stood, so sorting by word index restores
    // the typed order. In a cluster such as `-qv` both share one index, and the stable sort keeps
    // the order they were recorded in.
    std::stable_sort(given.begin(), given.end(),
                     [](const MatchedArg* a, const MatchedArg* b) { return a->first_word < b->first_word; });
    for (const MatchedArg* first : given) {
      for (const MatchedArg* second : given) {
        if (first == second || !conflict(*first->spec, *second->spec)) continue;
        return Exit(usage_error(fmt::format("the argument '{}' cannot be used with '{}'", display_arg(*first->spec),
                                            display_arg(*second->spec))));
      }
    }
    return {};
  }

  static bool conflict(const ArgSpec& a, const ArgSpec& b) {
    // One side declaring the conflict is enough, so the tree need not list it twice.
    const auto names = [](const ArgSpec& x, const ArgSpec& y) {
      return std::find(x.conflicts.begin(), x.conflicts.end(), y.id) != x.conflicts.end();
    };
    return names(a, b) || names(b, a);
  }

  const CommandSpec& root_;
  std::span<const std::string> words_;
  std::string program_;
  std::size_t next_ = 1;
  bool after_separator_ = false;
  std::optional<ParserExit> stop_;
  std::vector<const CommandSpec*> path_;
  Matches levels_;
};

}  // namespace

const MatchedArg* Level::find(std::string_view id) const {
  // Null means the argument was not given. The pointer is into `args` and goes stale when `args`
  // grows.
  for (const MatchedArg& matched : args) {
    if (matched.spec->id == id) return &matched;
  }
  return nullptr;
}

karvo::Result<Cli, ParserExit> parse_command_line(std::span<const std::string> words) {
  // The matches point to specs inside `root`, so the tree has to stay alive until `decode`
  // returns.
  const CommandSpec root = build_tree();
  Matcher matcher(root, words);
  auto matches = matcher.run();
  if (!matches) return Exit(std::move(matches.error()));
  return decode(*matches);
}

}  // namespace karvo::cli
