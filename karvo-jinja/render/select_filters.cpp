// Built-in filters that apply a test or filter to each item: select,
// reject, selectattr, rejectattr and map.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// select/reject/selectattr/rejectattr share one shape: an optional attribute,
// an optional test name and its arguments.
Filter select_filter(const Core& core, bool with_attribute, bool keep) {
  // The filter keeps a reference to `core`, which also stores it, so `core` must stay at the same
  // address for as long as the filter is used.
  return [&core, with_attribute, keep](const Value& input, const Args& args) -> Result<Value> {
    size_t at = 0;
    const std::string* attribute = nullptr;
    if (with_attribute) {
      if (args.positional.empty() || !args.positional[0].is_string()) {
        return fail(ErrorKind::MissingArgument, "an attribute name is needed");
      }
      // `at` marks the first argument not yet consumed. For `selectattr("age", "gt", 18)` it goes
      // from 0 to 1 after the attribute and to 2 after the test name, which leaves 18 for the
      // test.
      attribute = args.positional[at++].as_string();
    }
    const Test* test = nullptr;
    std::string test_name;
    if (at < args.positional.size()) {
      if (!args.positional[at].is_string()) return fail(ErrorKind::InvalidOperation, "a test name must be a string");
      test_name = *args.positional[at++].as_string();
      auto found = core.tests.find(test_name);
      // These two names need no entry in the table, because the loop below answers them itself.
      if (found == core.tests.end() && test_name != "defined" && test_name != "undefined") {
        return fail(ErrorKind::UnknownTest, fmt::format("no test named `{}`", test_name));
      }
      if (found != core.tests.end()) test = &found->second;
    }
    Args test_args{List(args.positional.begin() + static_cast<std::ptrdiff_t>(at), args.positional.end()),
                   args.keyword};
    auto items = iterate(input, true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    List out;
    for (auto& item : *items) {
      // The test sees `subject`, which may become the attribute, while `item` stays whole for the
      // output.
      Value subject = item;
      if (attribute) {
        auto attribute_value = get_path(item, *attribute);
        if (!attribute_value) return karvo::unexpected(std::move(attribute_value.error()));
        subject = std::move(*attribute_value);
      }
      bool passed;
      // Decided before `check_usable`, which would fail on the very undefined values these two
      // tests ask about.
      if (test_name == "defined" || test_name == "undefined") {
        passed = subject.is_undefined() == (test_name == "undefined");
      } else if (test) {
        if (auto usable = check_usable(subject); !usable) return karvo::unexpected(std::move(usable.error()));
        auto verdict = (*test)(subject, test_args);
        if (!verdict) return karvo::unexpected(std::move(verdict.error()));
        passed = *verdict;
      } else {
        // Without a test name the subject's own truth decides, and an undefined that isn't lenient
        // is an error instead of false.
        auto truth = truthy(subject, true);
        if (!truth) return karvo::unexpected(std::move(truth.error()));
        passed = *truth;
      }
      // With `keep` false this drops what passed and keeps the rest, which is how the reject
      // filters share the loop.
      if (passed == keep) out.push_back(item);
    }
    return Value(std::move(out));
  };
}

Filter map_filter(const Core& core) {
  return [&core](const Value& input, const Args& args) -> Result<Value> {
    auto items = iterate(input, true);
    if (!items) return karvo::unexpected(std::move(items.error()));
    List out;
    // Without a positional argument this reads an attribute. Once a filter name is given,
    // `attribute=` and `default=` are passed on to that filter like other keywords.
    if (args.positional.empty()) {
      const Value* attribute = args.keyword_arg("attribute");
      if (!attribute || !attribute->is_string()) {
        return fail(ErrorKind::MissingArgument, "`map` needs a filter name or attribute=");
      }
      const Value* fallback = args.keyword_arg("default");
      for (auto& item : *items) {
        auto attribute_value = get_path(item, *attribute->as_string());
        if (!attribute_value) return karvo::unexpected(std::move(attribute_value.error()));
        // The default replaces an undefined attribute but not one that is none. Without a default
        // the undefined value itself goes into the list.
        out.push_back(attribute_value->is_undefined() && fallback ? *fallback : *attribute_value);
      }
      return Value(std::move(out));
    }
    if (!args.positional[0].is_string()) return fail(ErrorKind::InvalidOperation, "a filter name must be a string");
    const std::string& name = *args.positional[0].as_string();
    auto filter = core.filters.find(name);
    if (filter == core.filters.end()) return fail(ErrorKind::UnknownFilter, fmt::format("no filter named `{}`", name));
    // What follows the filter name goes to the filter: `map("join", ", ")` calls `join` on each
    // item with ", " as its first argument.
    Args rest{List(args.positional.begin() + 1, args.positional.end()), args.keyword};
    for (auto& item : *items) {
      // One undefined or error item fails the whole `map`, before the filter sees it.
      if (auto usable = check_usable(item); !usable) return karvo::unexpected(std::move(usable.error()));
      auto mapped = filter->second(item, rest);
      if (!mapped) return karvo::unexpected(std::move(mapped.error()));
      out.push_back(std::move(*mapped));
    }
    return Value(std::move(out));
  };
}

}  // namespace

void register_select_filters(Core& core) {
  auto& filters = core.filters;
  filters["map"] = map_filter(core);
  filters["select"] = select_filter(core, false, true);
  filters["reject"] = select_filter(core, false, false);
  filters["selectattr"] = select_filter(core, true, true);
  filters["rejectattr"] = select_filter(core, true, false);
}

}  // namespace karvo_jinja::render
