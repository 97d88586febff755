/*
 * Walks the object's members first and the specs second, so a bad value is reported ahead of a
 * missing field.
 */
#include "karvo-protocol/msg/field_reader.h"

namespace karvo_protocol::msg {

karvo::Result<void> read_fields(const Json& object, std::span<const FieldSpec> fields,
                                bool check_required) {
  for (const auto& [key, value] : object.items()) {
    if (key == "type") continue;
    for (const auto& field : fields) {
      if (field.name != key) continue;
      auto read = field.set(value);
      if (!read) return read;
      break;
    }
  }
  if (!check_required) return {};
  for (const auto& field : fields) {
    // Tests presence, not value: a required member holding null counts as present here.
    if (field.required && !object.contains(field.name)) {
      return karvo::fail(missing_field(field.name));
    }
  }
  return {};
}

}  // namespace karvo_protocol::msg
