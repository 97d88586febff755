#include "karvo-cli/steps/session.h"

#include <cstdlib>

namespace karvo::steps {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

ProcessEnvironment ProcessEnvironment::read() {
  ProcessEnvironment environment;
  environment.no_color = variable("NO_COLOR");
  environment.log_max_lines = variable("KARVO_LOG_MAX_LINES");
  environment.timezone = variable("KARVO_TIMEZONE");
  environment.run_date = variable("KARVO_RUN_DATE");
  environment.target_path = variable("KARVO_TARGET_PATH");
  if (auto home = variable("HOME")) environment.home = std::filesystem::path(*home);
  environment.profiles_dir = variable("KARVO_PROFILES_DIR");
  environment.plugins = karvo_core::plugins::Environment::from_process();
  environment.fetch = karvo_core::manager::FetchSettings::from_environment();
  return environment;
}

}  // namespace karvo::steps
