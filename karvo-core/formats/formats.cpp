#include "karvo-core/formats/formats.h"

#include <array>

namespace karvo_core::formats {
namespace {

// Text formats write one file per result set, so every file stays one table;
// a workbook holds them all as sheets.
constexpr std::array kKnown = {
    Format{"csv", "csv", Files::OnePerResultSet, false, false, false},
    Format{"delimited", "txt", Files::OnePerResultSet, false, false, false},
    Format{"fixed_width", "txt", Files::OnePerResultSet, false, false, false},
    Format{"parquet", "parquet", Files::OnePerResultSet, false, false, false},
    Format{"xlsx", "xlsx", Files::AllInOne, true, true, true},
};

}  // namespace

std::optional<Format> find(std::string_view name) {
  for (const Format& format : kKnown) {
    if (format.name == name) return format;
  }
  return std::nullopt;
}

Format describe(std::string_view name) {
  if (auto known = find(name)) return *known;
  return Format{name, name, Files::AllInOne, false, false, false};
}

}  // namespace karvo_core::formats
