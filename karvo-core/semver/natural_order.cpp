/*
 * Each identifier is cut into runs, the runs are compared pair by pair, and the first unequal pair
 * decides; run count settles the rest. The runs are views, so the caller's text must outlive them.
 */
#include "karvo-core/semver/natural_order.h"

namespace karvo_core::semver::natural_order {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Digit runs compare by value without converting, so any length works.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  a = trim_zeros(a);
  b = trim_zeros(b);
  // Without leading zeros the longer run is the larger number, so `10` beats `9` by size; equal
  // lengths compare digit by digit. `0` and `00` both trim to empty and tie.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_runs(std::string_view a, std::string_view b) {
  // The first byte speaks for the whole run; `front()` relies on `runs` producing no empty one.
  const bool a_digits = is_digit(a.front());
  const bool b_digits = is_digit(b.front());
  if (a_digits && b_digits) return compare_numbers(a, b);
  if (a_digits != b_digits)
    return a_digits ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::vector<std::string_view> runs(std::string_view identifier) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Going one past the end closes the last run: `rc10` gives `rc` at 2 and `10` at 4. Empty text
  // skips the loop.
  for (std::size_t i = 1; i <= identifier.size(); ++i) {
    if (i < identifier.size() && is_digit(identifier[i]) == is_digit(identifier[start])) continue;
    out.push_back(identifier.substr(start, i - start));
    start = i;
  }
  return out;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto a_runs = runs(a);
  const auto b_runs = runs(b);
  for (std::size_t i = 0; i < a_runs.size() && i < b_runs.size(); ++i) {
    if (const auto order = compare_runs(a_runs[i], b_runs[i]); order != 0) return order;
  }
  return a_runs.size() <=> b_runs.size();
}

}  // namespace karvo_core::semver::natural_order
