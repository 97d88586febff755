/*
 * Runs the Python mock as a child process joined by two pipes: the parent keeps the write end of
 * the child's input and reads the port from its output. After that the two sides share a folder:
 * script() writes a file there, while requests() and object() read the disk afresh on each call.
 */
#include "aws_mock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "karvo-base/read_file.h"

namespace karvo::test {
namespace {

/// The way the mock names a stored object's file.
std::string quoted(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // A slash is escaped as well, so bucket "b" and key "x/y" give the single flat name
    // "b%2Fx%2Fy" and need no subfolders.
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

AwsMock::AwsMock(std::filesystem::path folder) : folder_(std::move(folder)) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // Without this the child would hold the write end of its own input and never see it close.
    close(to_child[1]);
    close(from_child[0]);
    const std::string folder_text = folder_.string();
    execl("/usr/bin/python3", "python3", KARVO_AWS_MOCK, folder_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  input_.reset(to_child[1]);
  karvo::UniqueFd output(from_child[0]);
  // The first line is the port once the mock listens; reading it is the wait.
  std::string line;
  char c = 0;
  while (read(output.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  // If exec fails, the pipe ends with no text, nothing is parsed and started() stays false.
  if (std::sscanf(line.c_str(), "%d", &port_) != 1) {
    port_ = 0;
    ADD_FAILURE() << "the AWS mock didn't start: " << line;
  }
}

AwsMock::~AwsMock() {
  // The input must close before the wait, since that is what makes the child exit.
  input_.reset();
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string AwsMock::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<nlohmann::json> AwsMock::requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(folder_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

std::optional<std::string> AwsMock::object(const std::string& bucket, const std::string& key) const {
  auto bytes = karvo::read_file(folder_ / "objects" / quoted(bucket + "/" + key));
  if (!bytes) return std::nullopt;
  return *bytes;
}

void AwsMock::script(const nlohmann::json& script) const {
  std::ofstream(folder_ / "script.json") << script.dump();
}

}  // namespace karvo::test
