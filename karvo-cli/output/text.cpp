// Implementation details: styles are one combined select-graphic-rendition
// sequence per piece, closed by a full reset.

#include "karvo-cli/output/text.h"

#include <fmt/format.h>

#include <vector>

#include "karvo-text/unicode.h"

namespace karvo::output {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
// The verb column of ten plus the two blanks after it, so further lines of a message start below
// its first. It has to change together with kVerbWidth.
constexpr std::size_t kIndentBlanks = 12;
constexpr std::chrono::seconds kMinute{60};

std::string_view tone_code(Tone tone) {
  switch (tone) {
    case Tone::Green:
      return "32";
    case Tone::Red:
      return "31";
    case Tone::Yellow:
      return "33";
    case Tone::Cyan:
      return "36";
    case Tone::Blue:
      return "34";
  }
  // Reached only by a value outside the enumerators; 39 selects the terminal's default text
  // colour.
  return "39";
}

std::string styled(std::string_view piece, std::string_view attributes, bool color) {
  if (!color) return std::string(piece);
  return fmt::format("\x1b[{}m{}{}", attributes, piece, kReset);
}

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

// Lines of a message: a carriage return before a line feed is dropped and a
// final line feed gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view message) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < message.size()) {
    std::size_t end = message.find('\n', from);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(from, end - from);
    // The size check means a line feed was found, so a carriage return at the very end of the
    // message stays.
    if (end < message.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a further line feed this passes the size and ends the loop.
    from = end + 1;
  }
  // text_line reads the front element, so even an empty message must give one line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

std::string bold_tone(std::string_view piece, Tone tone, bool color) {
  return styled(piece, fmt::format("1;{}", tone_code(tone)), color);
}

std::string bold(std::string_view piece, bool color) { return styled(piece, "1", color); }

std::string dim(std::string_view piece, bool color) { return styled(piece, "2", color); }

// Walks forward by whole scalars, so white space of several bytes is recognised, and remembers the
// end of the last one that isn't blank: "a b  " keeps 3 bytes. The result points into the caller's
// text.
std::string_view trim_end(std::string_view text) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = karvo_text::unicode::decode_at(text, pos);
    pos += decoded.length_bytes;
    if (!karvo_text::unicode::is_white_space(decoded.scalar)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string text_line(Tone tone, std::string_view verb, std::string_view message, bool color) {
  const std::size_t width = karvo_text::unicode::count_scalars(verb);
  // The comparison guards the unsigned subtraction against wrapping for long verbs. Padding is
  // added before colouring, so escape sequences never count as width.
  std::string padded(width < kVerbWidth ? kVerbWidth - width : 0, ' ');
  padded.append(verb);

  const std::vector<std::string_view> lines = split_lines(message);
  std::string joined(trim_end(lines.front()));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    joined.push_back('\n');
    // A blank line becomes a bare line feed, without the indent as trailing blanks.
    if (is_blank(lines[i])) continue;
    joined.append(kIndentBlanks, ' ');
    joined.append(lines[i]);
  }
  return fmt::format("{}  {}", bold_tone(padded, tone, color), joined);
}

std::string short_duration(std::chrono::nanoseconds elapsed) {
  if (elapsed < kMinute) {
    return fmt::format("{:.2f}s", std::chrono::duration<double>(elapsed).count());
  }
  // Fractions are cut off here, not rounded: 125.9 seconds give "2m 05s".
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return fmt::format("{}m {:02}s", whole / 60, whole % 60);
}

std::string timing(std::chrono::nanoseconds elapsed) {
  // Padding to six characters aligns short times: "3.20s" becomes "[ 3.20s]". Longer texts widen
  // the bracket.
  return fmt::format("[{:>6}]", short_duration(elapsed));
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  namespace chr = std::chrono;
  // Floor rounds towards the past, also before 1970, so the time of day left after subtracting the
  // day is never negative.
  const auto millis = chr::floor<chr::milliseconds>(when);
  const auto day = chr::floor<chr::days>(millis);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss time{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace karvo::output
