// Comparison of template values: ordering (numbers across int, float and
// bool; strings by bytes, optionally without case; lists item by item),
// `in`, and the comparison operators built on them.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Lists nested deeper than this are compared no further rather than overflow the stack.
constexpr int kMaxOrderDepth = 1000;

// String comparison may return any magnitude; this reduces it to the -1, 0 or 1 that the other
// branches of order_at give.
int sign_of(int comparison) { return comparison < 0 ? -1 : comparison > 0 ? 1 : 0; }

// Numbers, strings and lists are ordered only against their own group; a mixed pair such as a
// string and a number is an error, not an arbitrary order. The depth grows by one for each list
// level, and the checks are repeated for every pair of items because a list may hold unusable
// values.
Result<int> order_at(const Value& left, const Value& right, bool case_sensitive, int depth) {
  if (depth > kMaxOrderDepth) return fail(ErrorKind::InvalidOperation, "values are nested too deeply to compare");
  if (auto usable = check_usable(left); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto usable = check_usable(right); !usable) return karvo::unexpected(std::move(usable.error()));
  if (is_numeric(left) && is_numeric(right)) {
    auto wide_left = as_wide(left);
    auto wide_right = as_wide(right);
    // Integers are compared exactly in 128 bits. As doubles, 2^53 and 2^53 + 1 would look equal,
    // and a plain signed-to-unsigned comparison would misplace negatives.
    if (wide_left && wide_right) return *wide_left < *wide_right ? -1 : *wide_left > *wide_right ? 1 : 0;
    const double left_number = *left.as_double();
    const double right_number = *right.as_double();
    return left_number < right_number ? -1 : left_number > right_number ? 1 : 0;
  }
  if (left.is_string() && right.is_string()) {
    // Case changes the result: by bytes "B" (66) comes before "a" (97), but lowercased, "b" comes
    // after "a".
    if (case_sensitive) return sign_of(left.as_string()->compare(*right.as_string()));
    return sign_of(to_lower(*left.as_string()).compare(to_lower(*right.as_string())));
  }
  if (left.is_list() && right.is_list()) {
    const List& left_items = *left.as_list();
    const List& right_items = *right.as_list();
    for (size_t i = 0; i < left_items.size() && i < right_items.size(); ++i) {
      auto item_order = order_at(left_items[i], right_items[i], case_sensitive, depth + 1);
      // The first difference or error settles the whole comparison, so later items are not looked
      // at: [2] is above [1, 9].
      if (!item_order || *item_order != 0) return item_order;
    }
    // All shared positions were equal, so the shorter list comes first: [1, 2] is below [1, 2, 0].
    return left_items.size() < right_items.size() ? -1 : left_items.size() > right_items.size() ? 1 : 0;
  }
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` and `{}` can't be ordered", left.kind_name(), right.kind_name()));
}

// Unlike order, this has no error for kinds that can't be ordered, so `==` between a string and a
// number doesn't fail on that account.
Result<bool> equal(const Value& left, const Value& right) {
  if (auto usable = check_usable(left); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto usable = check_usable(right); !usable) return karvo::unexpected(std::move(usable.error()));
  return values_equal(left, right);
}

/// Whether the ordering of `left` against `right` satisfies `holds`.
Result<bool> ordered(const Value& left, const Value& right, bool (*holds)(int ordering)) {
  auto ordering = order(left, right);
  if (!ordering) return karvo::unexpected(std::move(ordering.error()));
  return holds(*ordering);
}

}  // namespace

Result<int> order(const Value& left, const Value& right, bool case_sensitive) {
  return order_at(left, right, case_sensitive, 0);
}

// What `in` means depends on the container: a substring for strings, a key (not a value) for maps,
// and an equal item for whatever else iterate accepts. An empty string is found in every string.
Result<bool> contains(const Value& container, const Value& item) {
  if (auto usable = check_usable(container); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto usable = check_usable(item); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto* text = container.as_string()) {
    // Refused rather than answered false, so `1 in "123"` is an error.
    if (!item.is_string()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`in <string>` needs a string, not `{}`", item.kind_name()));
    }
    return text->find(*item.as_string()) != std::string::npos;
  }
  if (auto* map = container.as_map()) return map->find(item) != nullptr;
  auto items = iterate(container, true);
  if (!items) return karvo::unexpected(std::move(items.error()));
  return std::any_of(items->begin(), items->end(),
                     [&](const Value& candidate) { return values_equal(candidate, item); });
}

Result<bool> compare_op(syntax::CompareOp op, const Value& left, const Value& right) {
  using syntax::CompareOp;
  switch (op) {
    case CompareOp::In:
    case CompareOp::NotIn: {
      // The operands swap places: in `x in xs` the container is on the right, but contains takes
      // it first.
      auto found = contains(right, left);
      // Errors leave before the negation, so a failed lookup can't turn into a true `not in`; the
      // equality case below does the same.
      if (!found) return found;
      return op == CompareOp::In ? *found : !*found;
    }
    case CompareOp::Eq:
    case CompareOp::Ne: {
      auto same = equal(left, right);
      if (!same) return same;
      return op == CompareOp::Eq ? *same : !*same;
    }
    // The four orderings differ only in the test applied to the sign, so they share ordered and
    // its error handling. The lambdas capture nothing, which is what lets them convert to a plain
    // function pointer.
    case CompareOp::Lt: return ordered(left, right, [](int ordering) { return ordering < 0; });
    case CompareOp::Le: return ordered(left, right, [](int ordering) { return ordering <= 0; });
    case CompareOp::Gt: return ordered(left, right, [](int ordering) { return ordering > 0; });
    case CompareOp::Ge: return ordered(left, right, [](int ordering) { return ordering >= 0; });
  }
  return false;
}

}  // namespace karvo_jinja::render
