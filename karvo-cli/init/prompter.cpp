/*
 * Builds pick lists from index packages and turns typed lines into answers. A question goes out
 * through PromptIo, then Prompter::read takes one line, trims it and applies the default.
 * Prompter::pick hands that text to resolve_pick, which splits it at commas and resolves each
 * piece by number first and by name second. The choices hold pointers into the caller's packages,
 * so that vector must stay alive and unchanged while a list or a pick is in use.
 */
#include "karvo-cli/init/prompter.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "karvo-text/unicode.h"

namespace karvo::init {
namespace {

// Digits, optionally after one "+", that fit in 64 bits.
std::optional<std::uint64_t> pick_number(std::string_view piece) {
  // std::from_chars takes no leading plus, so it is dropped here. Only one goes: "++2" leaves
  // "+2", which the digit check refuses.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() ||
      !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, code] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
  // 18446744073709551617 is one more than 64 bits can count to by two, so from_chars reports it as
  // out of range and the piece isn't a number, instead of wrapping round to 1 and picking the
  // first entry.
  if (code != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return number;
}

std::optional<Choice> resolve_piece(std::string_view piece, const std::vector<Choice>& list) {
  // Numbers count from 1 as in the printed list. Testing for 1 first keeps 0 from wrapping in the
  // subtraction, and a number outside the list still gets a try as a name.
  if (auto number = pick_number(piece); number && *number >= 1 && *number <= list.size())
    return list[*number - 1];
  // Among equal names the first in the list wins; a later one can be picked by its number only.
  for (const Choice& choice : list) {
    if (choice.plugin->name == piece) return choice;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Choice> choices(const std::vector<karvo_core::manager::IndexPackage>& packages,
                            karvo_protocol::Kind kind) {
  std::vector<Choice> out;
  for (const auto& package : packages) {
    for (const auto& id : package.provides) {
      if (id.kind == kind) out.push_back(Choice{&package, &id});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Choice& a, const Choice& b) {
    return a.plugin->name < b.plugin->name;
  });
  return out;
}

karvo::Result<std::string> Prompter::read(const std::optional<std::string>& fallback, bool hidden) {
  output::LineRead line = io_.read_line(hidden);
  // A read error is returned even when there is a default, and doesn't mark the input as ended.
  if (!line) return karvo::fail(std::move(line).error());
  if (!*line) {
    ended_ = true;
    if (fallback) return *fallback;
    return karvo::fail(std::string(kInputEnded));
  }
  const std::string answer(karvo_text::unicode::trim(**line));
  if (answer.empty() && fallback) return *fallback;
  return answer;
}

karvo::Result<std::string> Prompter::ask(std::string_view question,
                                         const std::optional<std::string>& fallback) {
  if (fallback && !fallback->empty()) {
    io_.write(fmt::format("{} [{}]: ", question, *fallback));
  } else {
    io_.write(fmt::format("{}: ", question));
  }
  return read(fallback);
}

karvo::Result<std::vector<Choice>> Prompter::pick(std::string_view question,
                                                  const std::vector<Choice>& list, bool several) {
  std::string listing;
  for (std::size_t i = 0; i < list.size(); ++i) {
    listing +=
        fmt::format("  {}) {:<18} {}\n", i + 1, list[i].plugin->name, list[i].package->description);
  }
  io_.write(listing);
  while (true) {
    io_.write(fmt::format("{}: ", question));
    // With an empty default, a blank line and the end of input both mean "no choices" for a
    // several pick. A single pick has no default, so the end of input fails here and the loop
    // can't spin on it.
    auto answer = read(several ? std::optional<std::string>("") : std::nullopt);
    if (!answer) return karvo::unexpected(std::move(answer).error());
    if (several && answer->empty()) return std::vector<Choice>{};
    if (auto picked = resolve_pick(*answer, list, several)) return std::move(*picked);
    io_.write("Please choose from the list.\n");
  }
}

std::optional<std::vector<Choice>> resolve_pick(std::string_view answer,
                                                const std::vector<Choice>& list, bool several) {
  std::vector<Choice> picked;
  std::size_t start = 0;
  while (start <= answer.size()) {
    // Without a further comma the piece runs to the end and start moves past the size, which ends
    // the loop. For "1,3", comma is 1 and then 3, and start goes 0, 2, 4.
    const std::size_t comma = std::min(answer.find(',', start), answer.size());
    const std::string_view piece = karvo_text::unicode::trim(answer.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    auto choice = resolve_piece(piece, list);
    if (!choice) return std::nullopt;
    picked.push_back(*choice);
  }
  // Skipped empty pieces can leave nothing picked, as in ",". Repeats count separately, so "2,2"
  // fails for a single pick.
  if (picked.empty() || (picked.size() > 1 && !several)) return std::nullopt;
  return picked;
}

}  // namespace karvo::init
