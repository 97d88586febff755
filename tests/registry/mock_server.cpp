/*
 * Forks a python3 child that runs the mock registry script over a folder, with one pipe feeding
 * its stdin and another carrying its stdout back. The constructor blocks until the child has
 * printed its two port numbers, which the URL getters then format; the destructor ends the child
 * and collects its exit status.
 */
#include "mock_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace karvo::test {

MockServer::MockServer(const std::filesystem::path& folder) {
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
    close(to_child[1]);
    close(from_child[0]);
    const std::string folder_text = folder.string();
    execl("/usr/bin/python3", "python3", KARVO_REGISTRY_MOCK, folder_text.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  input_.reset(to_child[1]);
  karvo::UniqueFd output(from_child[0]);
  // The first line names both ports once they listen; reading it is the wait.
  std::string line;
  char c = 0;
  while (read(output.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  if (std::sscanf(line.c_str(), "%d %d", &main_port_, &other_port_) != 2) {
    main_port_ = 0;
    ADD_FAILURE() << "the mock server didn't start: " << line;
  }
}

MockServer::~MockServer() {
  // The pipe has to close before waitpid: the child stops on end of input, so waiting first would
  // block for good.
  input_.reset();
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string MockServer::base() const { return fmt::format("http://127.0.0.1:{}", main_port_); }
std::string MockServer::other_base() const {
  return fmt::format("http://127.0.0.1:{}", other_port_);
}

}  // namespace karvo::test
