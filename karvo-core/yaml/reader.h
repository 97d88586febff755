// The one module that wraps libyaml: text of one YAML document in, value
// tree out. Repeated keys, unknown anchors, a second document, deep nesting
// and alias expansion past a node budget are errors like any syntax error;
// merge keys are left for merge_keys. Never throws, never recurses unbounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::yaml {

/// Deepest nesting of sequences and mappings a document may have.
constexpr int kMaxDepth = 200;
/// Most nodes that aliases may copy into one document.
constexpr std::uint64_t kMaxAliasNodes = 100000;

struct ReadError {
  /// The reader's text; a location follows " at line " when there is one.
  std::string message;
  /// 1-based line of the problem, when known.
  std::optional<std::uint32_t> line;
};

/// One document (an empty text is null). Plain scalars follow the YAML 1.2 core schema.
karvo::Result<Value, ReadError> read_document(std::string_view text);

}  // namespace karvo_core::yaml
