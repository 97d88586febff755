// Implementation details: everything before the request loop. The hello
// exchange picks the plugin the host asked for among those the program serves;
// before it, wrong input is answered and never ends the program.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "karvo-protocol/msg/request.h"
#include "karvo-protocol/plugin/plugin.h"
#include "karvo-protocol/plugin/serve_internal.h"

namespace karvo_protocol::plugin {
namespace {

// The runtime speaks this protocol version only.
constexpr std::uint32_t kProtocolVersion = 0;

// Keeps the order of the program's list, for example `format/csv, format/delimited`; a single
// plugin gives its id without a comma.
std::string ids_text(const std::vector<Plugin>& plugins) {
  std::string out;
  for (const auto& plugin : plugins) out += (out.empty() ? "" : ", ") + plugin.id().text();
  return out;
}

// `provides` is filled only when there is a choice to make; with one plugin it stays empty.
msg::response::Hello hello_reply(const Plugin& chosen, const std::vector<Plugin>& plugins) {
  msg::response::Hello hello{kProtocolVersion, chosen.kind(), chosen.name, chosen.version,
                             chosen.capabilities, {}};
  // Added for every kind, since check_options answers `validate` for sources too.
  hello.capabilities.push_back("validate");
  if (plugins.size() >= 2) {
    for (const auto& plugin : plugins) hello.provides.push_back(plugin.id());
  }
  return hello;
}

// Answers one hello; the chosen plugin, or the exit status of a refusal.
std::variant<Plugin*, int> accept_hello(const msg::request::Hello& hello,
                                        std::vector<Plugin>& plugins, Output& output) {
  // Only the lower bound matters: a host offering 0 to 7 is accepted, one offering 1 to 1 is
  // refused. max_version isn't looked at.
  if (hello.min_version > kProtocolVersion) {
    output.send(msg::response::VersionMismatch{kProtocolVersion, kProtocolVersion});
    return kStatusRefused;
  }
  // A host that names no plugin gets the first in the list, so the order given to serve_package
  // matters. front() relies on run_package having ruled out an empty list.
  Plugin* chosen = &plugins.front();
  if (hello.plugin) {
    auto found = std::find_if(plugins.begin(), plugins.end(),
                              [&](const Plugin& p) { return p.id() == *hello.plugin; });
    if (found == plugins.end()) {
      output.send(error_reply(fmt::format("this executable provides {}, not {}",
                                          ids_text(plugins), hello.plugin->text())));
      return kStatusRefused;
    }
    // Points into the caller's vector, which must not grow or shrink while the plugin is being
    // served.
    chosen = &*found;
  }
  output.send(hello_reply(*chosen, plugins));
  return chosen;
}

// A Plugin owns its handler through a unique_ptr and can't be copied, which rules out an
// initializer list; hence the push_back with a move.
[[noreturn]] void serve_single(Plugin plugin) {
  std::vector<Plugin> plugins;
  plugins.push_back(std::move(plugin));
  serve_package(std::move(plugins));
}

}  // namespace

std::vector<std::string> Format::validate(const msg::Json&) const { return {}; }
std::vector<std::string> Destination::validate(const msg::Json&) const { return {}; }

// Reached through the default deliver_files, so a destination that overrides neither method fails
// at its first delivery with this text.
karvo::Result<std::string> Destination::deliver(const std::string&, const std::optional<std::string>&,
                                                const msg::Json&) {
  return karvo::fail("this destination doesn't implement `deliver`");
}

// Passes on the paths and the connection but not the options; a destination that needs them has to
// override this method.
karvo::Result<std::string> Destination::deliver_files(const Delivery& delivery) {
  if (delivery.files.size() != 1) return karvo::fail("this destination takes one file per delivery");
  const auto& file = delivery.files.front();
  return deliver(file.local_path, file.remote_path, delivery.connection);
}

// Follows the order of the alternatives in Handler, so a change there must be repeated here.
Kind Plugin::kind() const {
  switch (handler.index()) {
    case 0: return Kind::Source;
    case 1: return Kind::Format;
    default: return Kind::Destination;
  }
}

PluginId Plugin::id() const { return PluginId{kind(), name}; }

// A hello lacking a needed field still has its type and gives `hello`; {"type":5} gives `?`.
std::string unsupported_request(const msg::Json& value) {
  std::string name = "?";
  if (value.is_object() && value.contains("type") && value["type"].is_string()) {
    name = value["type"].get<std::string>();
  }
  return fmt::format("unsupported request `{}`", name);
}

// The flush must happen here: run_package may call std::abort right after, which runs no
// destructors.
void log_line(frame::ByteWriter& error_log, std::string_view text) {
  [[maybe_unused]] auto written = error_log.write(fmt::format("{}\n", text));
  [[maybe_unused]] auto flushed = error_log.flush();
}

// Reads until there is a request or a reason to stop. Input that isn't a request gets one error
// per frame and the loop goes on, both before and after the hello.
std::variant<msg::Request, int> next_request(Input& input, Output& output, frame::ByteWriter& error_log) {
  while (true) {
    auto frame = input.read_frame();
    if (!frame) {
      if (frame.error().kind == frame::FrameError::Kind::EndOfStream) return kStatusClean;
      log_line(error_log, frame.error().text());
      output.send(error_reply(frame.error().text()));
      return kStatusBrokenFrame;
    }
    auto* json = std::get_if<frame::JsonFrame>(&*frame);
    if (json == nullptr) {
      output.send(error_reply("unexpected Arrow frame"));
      continue;
    }
    auto request = msg::decode_request(json->value);
    if (!request) {
      output.send(error_reply(unsupported_request(json->value)));
      continue;
    }
    // The explicit move is needed because *request isn't a local variable by itself, so a plain
    // return would copy.
    return std::move(*request);
  }
}

int run_package(std::vector<Plugin>& plugins, frame::ByteReader& in, frame::ByteWriter& out,
                frame::ByteWriter& error_log) {
  // A program without plugins is a mistake in its main, not in the host's input, so it stops
  // before reading anything.
  if (plugins.empty()) {
    log_line(error_log, "a package serves at least one plugin");
    std::abort();
  }
  Input input(in);
  Output output(out);
  while (true) {
    auto request = next_request(input, output, error_log);
    if (const int* status = std::get_if<int>(&request)) return *status;
    auto* hello = std::get_if<msg::request::Hello>(&std::get<msg::Request>(request));
    // A wrong first request doesn't end the conversation; a refused hello below does, with status
    // 1.
    if (hello == nullptr) {
      output.send(error_reply("the first request must be `hello`"));
      continue;
    }
    auto accepted = accept_hello(*hello, plugins, output);
    if (auto* status = std::get_if<int>(&accepted)) return *status;
    return serve(*std::get<Plugin*>(accepted), input, output, error_log);
  }
}

void serve_package(std::vector<Plugin> plugins) {
  // A host that went away must give us EPIPE, not a signal death.
  ::signal(SIGPIPE, SIG_IGN);
  frame::FdReader in{karvo::UniqueFd(STDIN_FILENO)};
  frame::FdWriter out{karvo::UniqueFd(STDOUT_FILENO)};
  frame::FdWriter error_log{karvo::UniqueFd(STDERR_FILENO)};
  // std::exit destroys no local objects, so handler destructors don't run here. A source has to
  // release what matters in close().
  std::exit(run_package(plugins, in, out, error_log));
}

void serve_source(std::string name, std::string version, std::vector<std::string> capabilities,
                  std::unique_ptr<Source> source) {
  // The pointer's type selects the Handler alternative and through it the plugin's kind; no kind
  // is passed separately.
  serve_single(Plugin{std::move(name), std::move(version), std::move(capabilities), std::move(source)});
}

void serve_format(std::string name, std::string version, std::vector<std::string> capabilities,
                  std::unique_ptr<Format> format) {
  serve_single(Plugin{std::move(name), std::move(version), std::move(capabilities), std::move(format)});
}

void serve_destination(std::string name, std::string version, std::vector<std::string> capabilities,
                       std::unique_ptr<Destination> destination) {
  serve_single(
      Plugin{std::move(name), std::move(version), std::move(capabilities), std::move(destination)});
}

}  // namespace karvo_protocol::plugin
