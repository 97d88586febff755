// Fuzzes the template lexer and parser: any bytes must compile or fail with a
// syntax or nesting error, never crash or overflow the stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "karvo-jinja/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const karvo_jinja::Environment env;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto templ = env.compile("fuzz", source);
  if (!templ) {
    auto kind = templ.error().kind;
    if (kind != karvo_jinja::ErrorKind::SyntaxError && kind != karvo_jinja::ErrorKind::RecursionLimit) __builtin_trap();
  }
  return 0;
}
