// Fuzzes the formula-reference lexer of the workbook editor on any text: no
// crash, and the invariants its callers lean on hold. Moving by zero rows or
// translating by zero changes nothing; protected spans lie inside the text,
// in order; every reference's parts lie inside the text, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-workbook/formula_refs.h"

namespace {

namespace formula = karvo_workbook::formula;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const formula::SheetTest every = [](const std::optional<std::string>&) { return true; };
  check(formula::shift_rows(text, every, 1, 0) == text);
  check(formula::translate(text, 0, 0) == text);
  (void)formula::shift_rows(text, every, 3, 1048570);
  (void)formula::translate(text, -5, 7);
  (void)formula::shift_area_list(text, 2, 9);
  std::size_t last = 0;
  for (const auto& [begin, end] : formula::protected_spans(text)) {
    check(begin >= last && begin <= end && end <= text.size());
    last = end;
  }
  last = 0;
  for (const formula::Reference& reference : formula::find_references(text)) {
    check(reference.begin >= last && reference.begin <= reference.address_begin &&
          reference.address_begin < reference.end && reference.end <= text.size());
    last = reference.end;
  }
  return 0;
}
