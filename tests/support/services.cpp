/*
 * Reads services.env from the folder named by KARVO_TEST_SERVICES and looks variables up in it.
 * Nothing is cached: each lookup reads the file again, so postgres_conninfo() reads it five times.
 */
#include "tests/support/services.h"

#include <cstdlib>
#include <fstream>

namespace karvo::test {

std::optional<std::map<std::string, std::string>> services() {
  const char* dir = std::getenv("KARVO_TEST_SERVICES");
  if (dir == nullptr) return std::nullopt;
  std::ifstream in(std::string(dir) + "/services.env");
  if (!in) return std::nullopt;
  std::map<std::string, std::string> vars;
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first '=', so A=b=c gives A the value b=c. A repeated key keeps its last
    // value.
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

std::string service_var(const std::string& key) {
  auto vars = services();
  if (!vars) return {};
  auto it = vars->find(key);
  return it == vars->end() ? std::string() : it->second;
}

std::string postgres_conninfo() {
  return "host=" + service_var("PGHOST") + " port=" + service_var("PGPORT") +
         " user=" + service_var("PGUSER") + " password=" + service_var("PGPASSWORD") +
         " dbname=" + service_var("PGDATABASE");
}

}  // namespace karvo::test
