// Matches never overlap: the next search starts where the last match ended,
// one byte further after an empty match, as in any find-all loop.
#include "karvo-text/pattern.h"

// Needed before pcre2.h: it makes the unsuffixed names mean the 8-bit library, so pcre2_code is
// the pcre2_real_code_8 that pattern.h declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <array>

namespace karvo_text {
namespace {

constexpr std::size_t kMessageBytes = 256;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

/// The match in `data` after a successful pcre2_match.
Match match_of(pcre2_match_data* data) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  std::vector<std::optional<Span>> groups(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // Offsets come in pairs, group i at 2i and 2i + 1. An unset group stays nullopt, which differs
    // from a group that matched empty text.
    if (ovector[2 * i] != PCRE2_UNSET) groups[i] = Span{ovector[2 * i], ovector[2 * i + 1]};
  }
  return Match(std::move(groups));
}

}  // namespace

// Defined here since pcre2_code_free needs pcre2.h.
void Pattern::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

karvo::Result<Pattern, std::string> Pattern::compile(std::string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, kMessageBytes> message{};
    pcre2_get_error_message(error, message.data(), message.size());
    return karvo::unexpected(
        fmt::format("{} at byte {}", reinterpret_cast<const char*>(message.data()), offset));
  }
  return Pattern(code);
}

std::optional<Match> Pattern::search(std::string_view subject, std::size_t start) const {
  // A start equal to the size is let through, as an empty match can still lie at the end.
  if (start > subject.size()) return std::nullopt;
  MatchData data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                             data.get(), nullptr);
  // A negative code is no match or an error; both give nothing. 0, for too few pairs, can't come
  // up because the match data is sized from the pattern.
  if (rc < 0) return std::nullopt;
  return match_of(data.get());
}

void Pattern::for_each(std::string_view subject, const std::function<void(const Match&)>& visit) const {
  MatchData data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                               data.get(), nullptr);
    if (rc < 0) return;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const PCRE2_SIZE begin = ovector[0];
    const PCRE2_SIZE end = ovector[1];
    // match_of copies the offsets, so the Match passed to visit doesn't depend on data, which the
    // next round overwrites.
    visit(match_of(data.get()));
    // Without the extra step an empty match would be found again forever. For x* on "axx": empty
    // at 0, then 1 to 3, then empty at 3, and start 4 ends the loop.
    start = end > begin ? end : end + 1;
  }
}

}  // namespace karvo_text
