/*
 * Turns a HostError into the text a user reads, by visiting the variant with one formatting
 * overload per kind. For a crash the exit status and the kept log lines are added when there are
 * any. Nothing here holds state, so calls may come in any order.
 */
#include "karvo-protocol/host/host_error.h"

#include <fmt/format.h>

namespace karvo_protocol::host {
namespace {

// std::visit needs an overload for each alternative, so a kind added to HostError without one here
// fails to compile.
struct TextOf {
  std::string operator()(const CannotStart& e) const {
    return fmt::format("can't start plugin `{}`: {}", e.name, e.os_error);
  }
  std::string operator()(const Crashed& e) const {
    std::string out = e.status ? fmt::format("plugin `{}` exited unexpectedly ({})", e.name,
                                             e.status->text())
                               : fmt::format("plugin `{}` closed its output unexpectedly", e.name);
    if (!e.last_lines.empty()) {
      out += fmt::format("; its last log lines:\n  {}", fmt::join(e.last_lines, "\n  "));
    }
    return out;
  }
  std::string operator()(const ProtocolViolation& e) const {
    return fmt::format("plugin `{}` broke the protocol: {}", e.name, e.message);
  }
  // The advice compares the ranges: host 2..=3 and plugin 0..=1 give 1 < 2, so the plugin is the
  // older side; host 0..=0 and plugin 1..=1 give 1 < 0, which is false, so KARVO is named.
  std::string operator()(const VersionMismatch& e) const {
    return fmt::format(
        "plugin `{}` speaks protocol versions {}..={}, but this KARVO core speaks {}..={}; "
        "update {}",
        e.name, e.plugin_min, e.plugin_max, e.host_min, e.host_max,
        e.plugin_max < e.host_min ? "the plugin" : "KARVO");
  }
  std::string operator()(const Timeout& e) const {
    return fmt::format("plugin `{}` didn't answer in time (waiting for {})", e.name, e.what);
  }
  std::string operator()(const UnexpectedReply& e) const {
    return fmt::format("plugin `{}` sent {} where {} was expected", e.name, e.got, e.expected);
  }
  std::string operator()(const PluginError& e) const { return e.message; }
  std::string operator()(const InvalidArrow& e) const {
    return fmt::format("plugin `{}` sent invalid Arrow data: {}", e.name, e.message);
  }
};

}  // namespace

std::string ExitStatus::text() const {
  return signaled ? fmt::format("signal: {}", code) : fmt::format("exit status: {}", code);
}

std::string text(const HostError& error) { return std::visit(TextOf{}, error); }

}  // namespace karvo_protocol::host
