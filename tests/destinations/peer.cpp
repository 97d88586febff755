/*
 * Runs a script under python3 as a child process joined to the test by two pipes, one to its input
 * and one from its output. The constructor forks and reads the port line, finish() closes the
 * input and collects what is left, and the destructor closes both ends and reaps the child.
 */
#include "tests/destinations/peer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace karvo::test {

Peer::Peer(const std::string& script, const std::vector<std::string>& arguments) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> words = {"python3", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, so it must not change again before execv().
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // With its own copy of the write end open, the child would never see its input end.
    close(to_child[1]);
    close(from_child[0]);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  input_.reset(to_child[1]);
  output_.reset(from_child[0]);
  // The first line is the port, printed once the peer listens.
  std::string line;
  char c = 0;
  while (read(output_.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  port_ = std::atoi(line.c_str());
  if (port_ == 0) ADD_FAILURE() << "the peer " << script << " didn't start: " << line;
}

std::string Peer::finish() {
  input_.reset();
  std::string rest;
  char buffer[4096];
  ssize_t got = 0;
  while (output_.is_open() && (got = read(output_.get(), buffer, sizeof buffer)) > 0) {
    rest.append(buffer, static_cast<std::size_t>(got));
  }
  output_.reset();
  return rest;
}

Peer::~Peer() {
  input_.reset();
  output_.reset();
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace karvo::test
