#include "plugins/xlsx/sheet_names.h"

#include <fmt/format.h>

#include <locale.h>
#include <wctype.h>

#include "karvo-text/unicode.h"

namespace karvo_plugin_xlsx {

namespace {

// The one place that decides when two sheet names are the same name.
std::u32string fold(std::string_view name) {
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u32string folded;
  for (size_t at = 0; at < name.size();) {
    const auto decoded = karvo_text::unicode::decode_at(name, at);
    at += decoded.length_bytes;
    folded.push_back(utf8 == static_cast<locale_t>(0)
                         ? decoded.scalar
                         : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(decoded.scalar), utf8)));
  }
  if (utf8 != static_cast<locale_t>(0)) ::freelocale(utf8);
  return folded;
}

}  // namespace

karvo::Result<void> SheetNames::add(std::string_view name) {
  const std::u32string key = fold(name);
  for (const auto& [folded, given] : taken_) {
    if (folded == key) {
      return karvo::fail(
          fmt::format("sheet name `{}` is taken by sheet `{}`; Excel compares sheet names ignoring case", name, given));
    }
  }
  taken_.emplace_back(key, std::string(name));
  return {};
}

}  // namespace karvo_plugin_xlsx
