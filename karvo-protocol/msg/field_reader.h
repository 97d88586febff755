// The one way message decoders read an object's members: each known key gets
// its setter in the order the members stand (the first failing value ends the
// read), unknown keys are skipped unlooked, then the first missing required
// field in declared order is reported.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::msg {

struct FieldSpec {
  std::string_view name;
  bool required;
  std::function<karvo::Result<void>(const Json&)> set;
};

/// Reads the members of `object` (which must be an object) into the specs;
/// the member "type" is never a field. `check_required` false leaves the
/// missing-field check to the caller.
karvo::Result<void> read_fields(const Json& object, std::span<const FieldSpec> fields,
                                bool check_required = true);

/// A setter that stores a decoded value through `read`; null is absent when
/// `optional` is set.
template <typename T, typename Read>
std::function<karvo::Result<void>(const Json&)> store(T& slot, Read read) {
  return [&slot, read](const Json& value) -> karvo::Result<void> {
    auto decoded = read(value);
    if (!decoded) return karvo::unexpected(std::move(decoded).error());
    slot = std::move(*decoded);
    return {};
  };
}

template <typename T, typename Read>
std::function<karvo::Result<void>(const Json&)> store_optional(std::optional<T>& slot, Read read) {
  return [&slot, read](const Json& value) -> karvo::Result<void> {
    if (value.is_null()) {
      slot.reset();
      return {};
    }
    auto decoded = read(value);
    if (!decoded) return karvo::unexpected(std::move(decoded).error());
    slot = std::move(*decoded);
    return {};
  };
}

}  // namespace karvo_protocol::msg
