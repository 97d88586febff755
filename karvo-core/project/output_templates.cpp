// Spreadsheet templates of outputs: the `template` entry typed into a
// Template with its bindings (each binding kept, whatever was reported about
// it), and the end-of-load check that each template workbook exists and has
// the sheets its bindings name. Sets sharing one template are checked once.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/project/loader.h"
#include "karvo-core/project/output_blocks.h"
#include "karvo-protocol/util/parse_cell.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

// A key outside this list is reported but doesn't remove the binding. A new field has to be added
// here as well as to the code that reads it, or its use is reported as unknown.
constexpr std::string_view kBindingKeys[] = {"cell",   "sheet",  "query",   "value",       "anchor",
                                             "header", "column", "columns", "result_index"};

// An absent key and a value that isn't a string look the same to the caller, so `sheet: 3` is
// later reported as a missing `sheet:`.
std::optional<std::string> text_field(const yaml::Mapping& map, std::string_view key) {
  const yaml::Value* value = yaml::find(map, key);
  const std::string* text = value == nullptr ? nullptr : value->untagged().as_string();
  return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

// Absent text gives false too. Callers that treat the field as optional must test for its presence
// first, as the `anchor` check does.
bool is_cell(const std::optional<std::string>& text) {
  return text && karvo_protocol::util::parse_cell(*text).has_value();
}

// A field of another kind than expected counts as absent, without a message.
TemplateBinding lenient_fields(const yaml::Mapping& map) {
  // `sheet` and `result_index` aren't filled in here. typed_template_binding sets them itself
  // because they have messages of their own.
  TemplateBinding binding;
  binding.query = text_field(map, "query");
  binding.anchor = text_field(map, "anchor");
  binding.cell = text_field(map, "cell");
  binding.value = text_field(map, "value");
  binding.column = text_field(map, "column");
  if (const yaml::Value* header = yaml::find(map, "header")) {
    if (const bool* flag = header->untagged().as_bool()) binding.header = *flag;
  }
  if (const yaml::Value* columns = yaml::find(map, "columns")) {
    const yaml::Sequence* items = columns->untagged().as_sequence();
    if (items != nullptr) binding.columns = string_list(*items);
  }
  return binding;
}

// The checks are independent, so one binding can collect several messages: `{sheet: Data, anchor:
// 9Z, value: v}` fails all three. `n` is the binding's position in the YAML list, counted from 1.
std::vector<std::string> table_block_problems(const TemplateBinding& binding, size_t n) {
  std::vector<std::string> out;
  if (!binding.query) {
    out.push_back(fmt::format(
        "template binding {}: a table block needs a `query` (or use `cell` for a single cell)", n));
  }
  if (binding.anchor && !is_cell(binding.anchor)) {
    out.push_back(fmt::format("template binding {}: `anchor` `{}` isn't a valid cell reference", n,
                              *binding.anchor));
  }
  if (binding.value || binding.column) {
    out.push_back(fmt::format(
        "template binding {}: `value`/`column` apply to single-cell bindings (add `cell`)", n));
  }
  return out;
}

// Must be called with `cell` set, since the first message dereferences it. typed_template_binding
// ensures this by choosing this function on the presence of `cell`.
std::vector<std::string> single_cell_problems(const TemplateBinding& binding, size_t n) {
  std::vector<std::string> out;
  if (!is_cell(binding.cell)) {
    out.push_back(fmt::format("template binding {}: `cell` `{}` isn't a valid cell reference", n,
                              *binding.cell));
  }
  // The two forms exclude each other. `value` alone or `query` with `column` passes; all three
  // together, or `query` without `column`, satisfies neither and is reported.
  const bool by_value = binding.value && !binding.query && !binding.column;
  const bool by_query = binding.query && binding.column && !binding.value;
  if (!by_value && !by_query) {
    out.push_back(
        fmt::format("template binding {}: a single-cell binding needs exactly one of `value` or "
                    "`query` + `column`",
                    n));
  }
  if (binding.anchor || binding.columns) {
    out.push_back(fmt::format(
        "template binding {}: `anchor`/`columns` apply to table blocks, not single cells", n));
  }
  return out;
}

// Compares the bindings through their JSON form, so a field that to_json leaves out would make two
// different templates look equal. The order of the bindings counts, and `file` is compared as
// written, without resolving paths.
bool same_bindings(const Template& a, const Template& b) {
  const auto json_of = [](const Template& t) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const TemplateBinding& binding : t.bindings) out.push_back(to_json(binding));
    return out;
  };
  return a.file == b.file && json_of(a) == json_of(b);
}

}  // namespace

// Unset optionals are left out instead of written as null. The ordered JSON type keeps insertion
// order, so the order of these assignments is the key order of the output.
nlohmann::ordered_json to_json(const TemplateBinding& binding) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sheet"] = binding.sheet;
  if (binding.query) out["query"] = *binding.query;
  if (binding.result_index) out["result_index"] = *binding.result_index;
  if (binding.anchor) out["anchor"] = *binding.anchor;
  if (binding.header) out["header"] = *binding.header;
  if (binding.columns) out["columns"] = *binding.columns;
  if (binding.cell) out["cell"] = *binding.cell;
  if (binding.value) out["value"] = *binding.value;
  if (binding.column) out["column"] = *binding.column;
  return out;
}

// Gives nothing only when there's no usable `file`. Any other problem is reported and the template
// is still returned, with those bindings that could be typed, so later checks can go on working
// with it.
std::optional<Template> Loader::typed_template(const std::string& label, const std::string& file,
                                               const yaml::Value& value,
                                               const std::vector<QueryEntry>& queries) {
  const auto report = [&](const std::string& text) {
    diagnostics_.error("invalid-template", file, std::nullopt, fmt::format("{}: {}", label, text));
  };
  const yaml::Mapping* map = value.untagged().as_mapping();
  // A `template` that isn't a map takes the same path as one without a `file`. Past the check
  // below, `map` is therefore known to be non-null and can be dereferenced.
  const auto templ_file = map == nullptr ? std::nullopt : text_field(*map, "file");
  if (!templ_file) {
    report("`output.template` needs a `file:`");
    return std::nullopt;
  }
  Template out{*templ_file, {}};
  const yaml::Value* bindings = yaml::find(*map, "bindings");
  if (bindings == nullptr) return out;
  const yaml::Sequence* items = bindings->untagged().as_sequence();
  if (items == nullptr) {
    report("`output.template.bindings` must be a list");
    return out;
  }
  for (size_t i = 0; i < items->size(); ++i) {
    // Messages count from 1 by position in the YAML. Elements that yield nothing are dropped, so
    // an index into `out.bindings` can be lower than the number in a message suggests.
    if (auto binding = typed_template_binding(label, file, i + 1, (*items)[i], queries)) {
      out.bindings.push_back(std::move(*binding));
    }
  }
  return out;
}

// Drops a binding in two cases, when it isn't a map and when it has no `sheet`; after that every
// problem is reported and the binding kept. The order of the checks is also the order of the
// messages.
std::optional<TemplateBinding> Loader::typed_template_binding(
    const std::string& label, const std::string& file, size_t n, const yaml::Value& element,
    const std::vector<QueryEntry>& queries) {
  const auto report = [&](const std::string& text) {
    diagnostics_.error("invalid-template", file, std::nullopt, fmt::format("{}: {}", label, text));
  };
  const yaml::Mapping* map = element.untagged().as_mapping();
  if (map == nullptr) {
    report(fmt::format("template binding {} must be a map", n));
    return std::nullopt;
  }
  // Runs before the `sheet` check, so unknown keys are reported even for a binding that is about
  // to be dropped. Keys that aren't strings are passed over silently.
  for (const yaml::Entry& entry : *map) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr || std::find(std::begin(kBindingKeys), std::end(kBindingKeys), *key) !=
                              std::end(kBindingKeys)) {
      continue;
    }
    report(fmt::format("template binding {} has unknown key `{}`", n, *key));
  }
  const auto sheet = text_field(*map, "sheet");
  if (!sheet) {
    report(fmt::format("template binding {} needs a `sheet:`", n));
    return std::nullopt;
  }
  TemplateBinding binding = lenient_fields(*map);
  binding.sheet = *sheet;
  if (binding.query && std::none_of(queries.begin(), queries.end(), [&](const QueryEntry& entry) {
        return entry.query == *binding.query;
      })) {
    report(fmt::format(
        "template binding {} uses query `{}`, which isn't one of this Binding's queries", n,
        *binding.query));
  }
  if (const yaml::Value* index = yaml::find(*map, "result_index")) {
    const yaml::Number* number = index->untagged().as_number();
    // The value is stored from 0 up but accepted from 1 up. An index of 0 is thus kept and
    // reported, while a negative or fractional one is reported and left unset. Testing the sign
    // first also keeps the unsigned cast from wrapping.
    if (number != nullptr && number->is_integer && number->integer >= 0) {
      binding.result_index = static_cast<std::uint64_t>(number->integer);
    }
    if (number == nullptr || !number->is_integer || number->integer < 1) {
      report(fmt::format("template binding {}: `result_index` must be 1 or more", n));
    }
  }
  for (const std::string& problem :
       binding.cell ? single_cell_problems(binding, n) : table_block_problems(binding, n)) {
    report(problem);
  }
  return binding;
}

// Needs the typed reports in `project_`, and leaves them unchanged while `checked` holds pointers
// into them. That list starts afresh for each report, so a template shared by two reports is
// checked for both and each message can name its own report.
void Loader::check_output_templates() {
  for (const Report& report : project_.reports) {
    std::vector<const Template*> checked;
    for (const Binding& binding : report.bindings) {
      if (!binding.output.template_) continue;
      const Template& templ = *binding.output.template_;
      const bool seen = std::any_of(checked.begin(), checked.end(), [&](const Template* earlier) {
        return same_bindings(*earlier, templ);
      });
      if (seen) continue;
      // Recorded before the checks run, so a missing or unreadable workbook is reported once for
      // all the sets that share it.
      checked.push_back(&templ);
      std::error_code error;
      fs::path path = root_ / templ.file;
      // The path relative to the project root wins over the same name under `templates/`. The
      // overload taking an error code doesn't throw; a failed lookup simply counts as no regular
      // file.
      if (!fs::is_regular_file(path, error)) path = root_ / "templates" / templ.file;
      if (!fs::is_regular_file(path, error)) {
        diagnostics_.error(
            "missing-template", report.file, std::nullopt,
            fmt::format("report `{}`: template file `{}` doesn't exist", report.name, templ.file));
        continue;
      }
      auto sheets = template_sheets(path);
      if (!sheets) {
        diagnostics_.error("invalid-template", report.file, std::nullopt,
                           fmt::format("report `{}`: can't read template `{}`: {}", report.name,
                                       templ.file, sheets.error()));
        continue;
      }
      std::string joined;
      for (const std::string& sheet : *sheets) joined += (joined.empty() ? "" : ", ") + sheet;
      // Two bindings that name the same absent sheet produce two messages. Names are compared
      // exactly, including case.
      for (const TemplateBinding& item : templ.bindings) {
        if (std::find(sheets->begin(), sheets->end(), item.sheet) != sheets->end()) continue;
        diagnostics_.error("invalid-template", report.file, std::nullopt,
                           fmt::format("report `{}`: template `{}` has no sheet `{}` (sheets: {})",
                                       report.name, templ.file, item.sheet, joined));
      }
    }
  }
}

}  // namespace karvo_core::project
