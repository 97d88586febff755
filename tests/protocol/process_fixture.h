// Shared by the tests that start plugin processes: the testkit program, the
// python peer played as a plugin through small wrapper scripts in a temporary
// folder, and the check that every test leaves no child behind.
#pragma once

#include "karvo-protocol/host/plugin_process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/ipc/stream.h"
#include "karvo-base/temp_dir.h"
#include "tests/support/paths.h"

namespace karvo_protocol::host {

using msg::Json;
using std::chrono::milliseconds;

inline const std::filesystem::path kTestkit = KARVO_TESTKIT_PATH;
inline const std::filesystem::path kPeer = KARVO_PEER_PATH;

// Every child is reaped: nothing is left for waitpid, neither running nor zombie.
inline void expect_no_children() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

class PluginProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = std::make_unique<karvo::TempDir>(*karvo::TempDir::create()); }
  void TearDown() override { expect_no_children(); }

  /// A program named `name` that runs the python peer as a plugin in `mode`.
  std::filesystem::path fake(const std::string& name, const std::string& mode,
                             const std::string& record = "") {
    auto path = folder_->path() / name;
    std::ofstream(path) << fmt::format("#!/bin/sh\nexec /usr/bin/python3 {} plugin {} {}\n",
                                       kPeer.string(), mode, record);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::filesystem::path testkit_named(const std::string& name) {
    auto path = folder_->path() / name;
    std::filesystem::create_symlink(kTestkit, path);
    return path;
  }
  const std::filesystem::path& folder() const { return folder_->path(); }

  std::unique_ptr<karvo::TempDir> folder_;
};

inline std::string error_text(const HostError& error) { return text(error); }

template <typename T>
std::string failure(const HostResult<T>& result) {
  return result ? "succeeded" : text(result.error());
}

inline karvo_arrow::RecordBatch id_batch(std::int64_t first, std::int64_t count) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.append_int(i);
    EXPECT_TRUE(labels.append_bytes(fmt::format("r{}", i)));
  }
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                              {"label", karvo_arrow::DataType::utf8(), true, {}}},
                             {}};
  return *karvo_arrow::make_batch(schema, {ids.finish(), labels.finish()});
}

}  // namespace karvo_protocol::host
