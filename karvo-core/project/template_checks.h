// Static checks of a project's templates, run by the load without rendering
// anything or starting a plugin: syntax, unset environment variables, unknown
// `run` attributes, and per Binding every `var()` without a default that has
// no value; also package names that would shadow other macro namespaces and
// `dispatch` orders naming unknown ones. Findings are errors on the list.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-core/diag/diag.h"
#include "karvo-core/project/records/project.h"
#include "karvo-core/render/renderer.h"

namespace karvo_core::project {

/// Every text inside a JSON value, depth first, in entry order.
std::vector<std::string> json_strings(const nlohmann::ordered_json& value);

/// The macro files, every Binding's queries, what they `ref()` and the macros
/// they call, and the destination and template texts of every Binding. Each
/// file is read and syntax-checked at most once; `var()` is checked per Binding
/// against its vars and `cli_vars` (the `--var` names). `environment` answers
/// whether a variable is set (an empty value counts as set).
void check_templates(const Project& project, const std::set<std::string>& cli_vars,
                     const render::EnvLookup& environment, diag::Diagnostics& diagnostics);

/// Package names against built-in names, project macros and the project name;
/// `dispatch` search orders against the project and the resolved packages.
void check_macro_namespaces(const Project& project, diag::Diagnostics& diagnostics);

}  // namespace karvo_core::project
