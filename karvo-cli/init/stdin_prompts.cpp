// Implementation details: echo is switched off with TCSANOW so that answers
// typed ahead stay queued; ECHONL keeps the line end visible, so the next
// question starts on a line of its own. While echo is off, the ending signals
// run a handler that restores the saved settings and re-raises the signal
// with its default action, so Ctrl-C never leaves a silent terminal.

#include "karvo-cli/init/stdin_prompts.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

namespace karvo::init {
namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written before the handlers are installed and only read by them: the one
// piece of state a signal handler can reach.
termios g_saved_terminal{};

extern "C" void restore_terminal_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Echo off from construction to destruction, with the ending signals routed
// through the restoring handler meanwhile.
class EchoOff {
 public:
  explicit EchoOff(const termios& saved) {
    g_saved_terminal = saved;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  ~EchoOff() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

}  // namespace

StdinPrompts::StdinPrompts() { ::flockfile(stdin); }

StdinPrompts::~StdinPrompts() { ::funlockfile(stdin); }

void StdinPrompts::write(std::string_view text) { output::print_stderr(text); }

output::LineRead StdinPrompts::read_line(bool hidden) {
  termios saved{};
  // Only a terminal has settings to read, so this is also the terminal test.
  if (!hidden || ::tcgetattr(STDIN_FILENO, &saved) != 0) return output::read_stdin_line();
  const EchoOff echo_off(saved);
  return output::read_stdin_line();
}

}  // namespace karvo::init
