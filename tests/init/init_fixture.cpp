/*
 * Supplies the shared setup of the `init` and `new` tests. Plugin programs are packed into
 * archives, served with a matching index, and found by the program through the variables from
 * environment(). Terminal sessions go through a Python helper that reads its steps from a JSON
 * file.
 */
#include "init_fixture.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"
#include "tests/support/paths.h"

namespace karvo::test {

Outcome run_script_on_terminal(const std::string& arguments, const std::filesystem::path& dir,
                               const std::vector<TerminalStep>& steps,
                               const std::string& environment) {
  // Lives until the function returns, so the script file is still there while the command runs.
  auto scratch = karvo::TempDir::create();
  if (!scratch) return {-1, "", ""};
  nlohmann::json script = nlohmann::json::array();
  for (const TerminalStep& step : steps)
    script.push_back({{"wait", step.wait}, {"type", step.type}, {"quiet", step.quiet}});
  const std::filesystem::path file = scratch->path() / "script.json";
  write_text(file, script.dump());
  // `env` removes the inherited variables first and then applies the assignments, so a caller can
  // still pass NO_COLOR=1 in `environment`. Both `environment` and `arguments` are unquoted, for
  // the shell to split them into words.
  const std::string command = fmt::format(
      "cd '{}' && env -u NO_COLOR -u KARVO_TIMEZONE PTY_SCRIPT='{}' PTY_REPORT_ECHO=1 {} "
      "/usr/bin/python3 '{}' '{}' {} "
      "</dev/null",
      dir.string(), file.string(), environment, KARVO_PTY_RUN, KARVO_PROGRAM, arguments);
  const CommandOutput output = run_command(command);
  return {output.status, output.out, ""};
}

void InitTest::SetUp() {
  InstallTest::SetUp();
  // The same folder that environment() names, so wizard runs inside the test process and runs of
  // the program agree on it.
  settings_.environment.plugins_dir = plugins_dir().string();
}

nlohmann::json InitTest::archived(const std::string& package_name, const std::string& program,
                                  const std::string& entry,
                                  const std::vector<std::string>& provides) {
  const std::string archive = tar_gz({{package_name + "-1.0.0/" + entry, read_file(program), ""}});
  const std::string file = package_name + ".tar.gz";
  serve(file, archive);
  // The digest is taken from the very bytes that were served, so the checksum in the index matches
  // the download. For postgres the program sits at postgres-1.0.0/karvo-source-postgres inside
  // postgres.tar.gz.
  nlohmann::json listed =
      package(package_name, "1.0.0", file, karvo_crypto::sha256_hex(archive), provides);
  listed["description"] = "The " + package_name + " plugin";
  return listed;
}

void InitTest::serve_plugins() {
  serve_index(
      {archived("postgres", KARVO_POSTGRES_PLUGIN, "karvo-source-postgres", {"source/postgres"}),
       archived("csv", KARVO_CSV_PLUGIN, "karvo-plugin-csv", {"format/csv", "format/delimited"}),
       archived("sftp", KARVO_SFTP_PLUGIN, "karvo-destination-sftp", {"destination/sftp"})});
}

std::string InitTest::environment() const {
  return fmt::format("KARVO_REGISTRY_URL='{}' KARVO_PLUGINS_DIR='{}' HOME='{}' KARVO_PROFILES_DIR=",
                     url("packages.json"), plugins_dir().string(), home().string());
}

}  // namespace karvo::test
