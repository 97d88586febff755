// The sample project (examples/sample) run by the built `karvo` program as a
// user runs it: each test gets its own copy of the project, one database of
// its own per test program (loaded from data.sql at a fixed date, so written
// files can be compared byte for byte), and the built plugins as loose
// programs. Nothing here reaches beyond loopback.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"
#include "tests/support/paths.h"

namespace karvo::test {

/// The day the sample data are built around and the logical run date of every run.
inline constexpr const char* kSampleRunDate = "2026-06-15";

/// Database, plugins folder and the variables every run gets; made once.
class SampleServices {
 public:
  /// Null when the loopback services aren't running or set-up failed (see error()).
  static const SampleServices* get();
  static const std::string& error();

  /// "NAME=value ..." for `env`: connection, plugins, run date, no registry, no home.
  std::string environment() const;
  const std::string& database() const { return database_; }
  /// The folder of loose plugin programs that runs use.
  const std::filesystem::path& plugins() const { return plugins_; }
  /// psql on the sample database; returns its status and standard output.
  CommandOutput psql(const std::string& sql) const;

  SampleServices() = default;
  SampleServices(const SampleServices&) = delete;
  SampleServices& operator=(const SampleServices&) = delete;
  /// Drops the database again.
  ~SampleServices();

 private:
  std::string database_;
  std::filesystem::path plugins_;
};

class SampleProject {
 public:
  SampleProject();

  std::filesystem::path root() const { return dir_.path() / "sample"; }
  void write(const std::string& relative, const std::string& text) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  /// Every regular file below the project root, relative, sorted.
  std::vector<std::string> files(const std::string& under = "") const;
  /// `karvo <arguments>` in the project folder, with `environment` added last.
  Outcome karvo(const std::string& arguments, const std::string& environment = "") const;

 private:
  karvo::TempDir dir_;
};

/// Links the sample's plugin programs into `folder`, for a test that adds
/// plugins of its own beside them.
void link_sample_plugins(const std::filesystem::path& folder);

/// tests/e2e/expected/<relative>.
std::string expected(const std::string& relative);

}  // namespace karvo::test

/// Skips when the loopback services aren't running; fails when they are but
/// the sample database couldn't be made.
#define KARVO_REQUIRE_SAMPLE()                                                                    \
  do {                                                                                            \
    if (::karvo::test::SampleServices::get() == nullptr) {                                        \
      ASSERT_TRUE(::karvo::test::SampleServices::error().empty()) << ::karvo::test::SampleServices::error(); \
      GTEST_SKIP() << "loopback services not running";                                            \
    }                                                                                             \
  } while (0)
