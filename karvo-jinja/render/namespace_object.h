// What `namespace()` returns: a bag of attributes that `{% set ns.x = ... %}`
// may change from inner scopes such as loop bodies.
#pragma once

#include <string>
#include <string_view>

#include "karvo-jinja/value.h"

namespace karvo_jinja::render {

class NamespaceObject : public Object {
 public:
  explicit NamespaceObject(Map attributes) : attributes_(std::move(attributes)) {}
  std::string type_name() const override { return "namespace"; }
  Value attribute(std::string_view name) const override {
    if (const Value* found = attributes_.find(name)) return *found;
    return Undefined{std::string(name)};
  }
  Result<std::string> display() const override;
  // Objects are shared as const; a namespace is the one that changes.
  void set(const std::string& name, Value value) const { attributes_.set(Value(name), std::move(value)); }

 private:
  mutable Map attributes_;
};

}  // namespace karvo_jinja::render
