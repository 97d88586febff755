#include <string_view>
#include <unistd.h>

#include "plugins/object_store/object_store.h"

int main() {
  // The only place the program reads its environment; deliveries get a copy.
  karvo_plugin_object_store::Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  karvo_plugin_object_store::serve(std::move(env));
}
