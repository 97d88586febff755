// A plugin registry on loopback whose archives wrap the built plugin programs
// under their own names (postgres, csv, sftp), plus the fake package, for the
// `init` and `new` tests; and scripts for the pseudo-terminal helper.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"
#include "tests/cli/program.h"

namespace karvo::test {

/// One step of a terminal session: wait until `wait` was shown, then type.
struct TerminalStep {
  std::string wait;
  std::string type;
  /// Also wait until the program switched echo off.
  bool quiet = false;
};

/// `karvo <arguments>` on a pseudo-terminal, typing the steps in turn; `out`
/// ends with "[echo on]\n" or "[echo off]\n", how the program left the terminal.
Outcome run_script_on_terminal(const std::string& arguments, const std::filesystem::path& dir,
                               const std::vector<TerminalStep>& steps,
                               const std::string& environment);

class InitTest : public InstallTest {
 protected:
  void SetUp() override;

  /// An index entry for `package` whose archive holds `program` as `entry`.
  nlohmann::json archived(const std::string& package, const std::string& program,
                          const std::string& entry, const std::vector<std::string>& provides);
  /// The registry with postgres, csv and sftp.
  void serve_plugins();

  std::filesystem::path plugins_dir() const { return folder_->path() / "plugins"; }
  std::filesystem::path profiles_dir() const { return folder_->path() / "profiles"; }
  /// Variables for the program: the registry, the plugins folder and HOME.
  std::string environment() const;
};

}  // namespace karvo::test
