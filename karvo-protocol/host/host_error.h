// HostError: every way an operation on a plugin process can fail, one plain
// record per kind, and the one text() that renders any of them. Every text
// names the plugin by its executable's file name, except a PluginError, which
// is the plugin's own message passed on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace karvo_protocol::host {

/// How a child ended: "exit status: 1" or "signal: 9".
struct ExitStatus {
  bool signaled = false;
  int code = 0;

  std::string text() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct CannotStart {
  std::string name;
  std::string os_error;
};
struct Crashed {
  std::string name;
  std::vector<std::string> last_lines;
  std::optional<ExitStatus> status;
};
struct ProtocolViolation {
  std::string name;
  std::string message;
};
struct VersionMismatch {
  std::string name;
  std::uint32_t host_min = 0;
  std::uint32_t host_max = 0;
  std::uint32_t plugin_min = 0;
  std::uint32_t plugin_max = 0;
};
struct Timeout {
  std::string name;
  std::string_view what;
};
struct UnexpectedReply {
  std::string name;
  std::string got;
  std::string_view expected;
};
struct PluginError {
  std::string name;
  std::string message;
};
struct InvalidArrow {
  std::string name;
  std::string message;
};

using HostError = std::variant<CannotStart, Crashed, ProtocolViolation, VersionMismatch, Timeout,
                               UnexpectedReply, PluginError, InvalidArrow>;

std::string text(const HostError& error);

}  // namespace karvo_protocol::host
