// Implementation details: the State owns everything the handle releases.
// Reader threads get their file descriptors and a share of the channel or the
// tail; they stop on end of input or when their cancel eventfd fires, which
// the State does after the child has been reaped, so no thread outlives it.
#include "karvo-protocol/host/plugin_process.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/host/process_state.h"
#include "karvo-protocol/host/reader_threads.h"

namespace karvo_protocol::host {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCloseReplyWait = 5s;
// 250 polls of 20 ms give a closing child about 5 s to leave once its input has ended.
constexpr int kClosePolls = 250;
constexpr std::chrono::milliseconds kClosePollInterval = 20ms;
// 25 polls of 10 ms: dropping a handle without close() waits about 250 ms for the child before
// killing it.
constexpr int kDropPolls = 25;
constexpr std::chrono::milliseconds kDropPollInterval = 10ms;
constexpr std::chrono::milliseconds kStderrJoinWait = 2s;
constexpr std::chrono::milliseconds kWriteFailedWait = 2s;
// 50 polls of 20 ms: about 1 s for the exit status to appear after the pipes have failed.
constexpr int kCrashPolls = 50;
constexpr std::chrono::milliseconds kCrashPollInterval = 20ms;
constexpr std::chrono::milliseconds kCrashSettle = 50ms;
constexpr std::chrono::milliseconds kCrashLogWait = 2s;

// An eventfd takes writes of exactly eight bytes. It stays readable until somebody reads it, so a
// signal sent before the reader polls is not lost.
void signal_fd(const karvo::UniqueFd& fd) {
  if (!fd.is_open()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd.get(), &one, sizeof one);
}

// Gives the text only for a JSON frame that decodes to an `error` response; a read failure, Arrow
// data, an undecodable message and any other response all give none.
std::optional<std::string> error_message(const ChannelItem& item) {
  if (!item) return std::nullopt;
  const auto* json = std::get_if<frame::JsonFrame>(&*item);
  if (json == nullptr) return std::nullopt;
  auto response = msg::decode_response(json->value);
  if (!response) return std::nullopt;
  const auto* error = std::get_if<msg::response::Error>(&*response);
  if (error == nullptr) return std::nullopt;
  return error->message;
}

}  // namespace

// poll_child reaps the child when it reports a status, so the status is cached and the pid is not
// polled again: the kernel may by then have given it to another process.
bool PluginProcess::State::has_exited() {
  if (exit_status) return true;
  exit_status = poll_child(pid);
  return exit_status.has_value();
}

// Destroying the writer closes the pipe, which the child sees as end of input. A failed flush is
// ignored because the child may be gone already; a second call does nothing.
void PluginProcess::State::close_stdin() {
  if (!stdin_writer) return;
  [[maybe_unused]] auto flushed = stdin_writer->flush();
  stdin_writer.reset();
}

// Ends the child without a grace period. The exit_status test keeps the kill away from a pid that
// has been reaped, and storing the result makes later calls and the destructor skip it.
void PluginProcess::State::stop() {
  close_stdin();
  if (pid > 0 && !exit_status) exit_status = kill_and_wait(pid);
}

// The order matters: end the child's input, wait for it or kill it, then cancel and join the
// readers. They borrow the numbers of descriptors this State owns, so they must be joined before
// the members are destroyed.
PluginProcess::State::~State() {
  // Nobody receives any more: a stdout reader held back by a full channel
  // must go on reading, or the child could block on its output for ever.
  if (channel) channel->close_receiver();
  close_stdin();
  if (pid > 0 && !has_exited()) {
    for (int i = 0; i < kDropPolls && !has_exited(); ++i) std::this_thread::sleep_for(kDropPollInterval);
    if (!exit_status) exit_status = kill_and_wait(pid);
  }
  // Nobody receives any more: the stdout reader may stop at once.
  signal_fd(stdout_cancel);
  if (stdout_thread.joinable()) stdout_thread.join();
  // After a failed spawn there are no threads and no tail, so this test also guards the use of
  // tail below. The wait lets the reader finish the last log lines before it is cancelled.
  if (stderr_thread.joinable()) {
    {
      std::unique_lock lock(tail->mutex);
      tail->done_signal.wait_for(lock, kStderrJoinWait, [&] { return tail->done; });
    }
    // A grandchild may still hold the pipe open; stop reading it anyway.
    signal_fd(stderr_cancel);
    stderr_thread.join();
  }
}

// The special members are defaulted here, where State is a complete type, because unique_ptr needs
// that to delete it. A moved-from handle has no State and can only be assigned to or destroyed.
PluginProcess::PluginProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
PluginProcess::PluginProcess(PluginProcess&&) noexcept = default;
PluginProcess& PluginProcess::operator=(PluginProcess&&) noexcept = default;
PluginProcess::~PluginProcess() = default;

// Starts the program and its two readers but exchanges no message, so info is still unset on
// return. The variables are set in order, so an entry in extra_environment overrides the
// KARVO_INTERACTIVE taken from launch.
HostResult<PluginProcess> PluginProcess::spawn_in(
    const std::filesystem::path& path, LogCallback log, const Environment& extra_environment,
    const std::optional<std::filesystem::path>& working_folder, const LaunchSettings& launch) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->display_name = replace_invalid_utf8(path.filename().native());
  Environment environment;
  if (launch.interactive) environment.emplace_back("KARVO_INTERACTIVE", *launch.interactive);
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

  auto child = spawn_child(path, environment, working_folder);
  if (!child) return karvo::unexpected(HostError{CannotStart{state->display_name, child.error()}});
  state->pid = child->pid;
  // The exit descriptor moves into the State first, because the input writer and the stdout reader
  // borrow its number from there.
  state->child_exit = std::move(child->exit_fd);
  state->stdin_writer =
      std::make_unique<ChildInputWriter>(std::move(child->stdin_fd), state->child_exit.get());
  // The channel, the tail and both cancel descriptors must exist before the threads start, since
  // each reader receives its share of them as arguments.
  state->channel = std::make_shared<FrameChannel>();
  state->tail = std::make_shared<StderrTail>();
  state->stdout_cancel = karvo::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  state->stderr_cancel = karvo::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  state->stdout_thread = std::jthread(run_stdout_reader, std::move(child->stdout_fd),
                                      state->stdout_cancel.get(), state->child_exit.get(),
                                      state->channel, state->payloads);
  state->stderr_thread =
      std::jthread(run_stderr_reader, std::move(child->stderr_fd), state->stderr_cancel.get(),
                   state->display_name, std::move(log), state->tail);
  // A file name that doesn't parse leaves expected empty, and the handshake then accepts whatever
  // identity the plugin reports.
  if (auto parsed = parse_executable_name(state->display_name)) {
    state->expected = PluginId{parsed->first, parsed->second};
  }
  return PluginProcess(std::move(state));
}

HostResult<PluginProcess> PluginProcess::start(const std::filesystem::path& path, LogCallback log,
                                                const LaunchSettings& launch) {
  return start_for(path, std::nullopt, std::move(log), std::nullopt, launch);
}

// An identity given by the caller replaces the one read from the file name, and must do so before
// the handshake, which sends and checks it. If the handshake fails, the local handle is destroyed
// and its State ends the child.
HostResult<PluginProcess> PluginProcess::start_for(
    const std::filesystem::path& path, std::optional<PluginId> expected, LogCallback log,
    const std::optional<std::filesystem::path>& working_folder, const LaunchSettings& launch) {
  auto process = spawn_in(path, std::move(log), {}, working_folder, launch);
  if (!process) return process;
  if (expected) process->state_->expected = std::move(expected);
  auto shaken = process->handshake(0, 0, launch.handshake_timeout);
  if (!shaken) return karvo::unexpected(std::move(shaken).error());
  return process;
}

// Sends hello and judges the one reply. state_->info is set last, after the version and identity
// checks, so a refused plugin leaves it empty.
HostResult<void> PluginProcess::handshake(std::uint32_t min_version, std::uint32_t max_version,
                                          std::chrono::milliseconds timeout) {
  auto sent = send(msg::request::Hello{min_version, max_version, std::string(kCoreVersion),
                                       state_->expected});
  if (!sent) return sent;
  auto incoming = recv(timeout, "the hello reply");
  if (!incoming) return karvo::unexpected(std::move(incoming).error());
  const auto& name = state_->display_name;
  if (const auto* response = std::get_if<msg::Response>(&*incoming)) {
    if (const auto* error = std::get_if<msg::response::Error>(response)) {
      return karvo::unexpected(HostError{PluginError{name, error->message}});
    }
    if (const auto* mismatch = std::get_if<msg::response::VersionMismatch>(response)) {
      return karvo::unexpected(HostError{VersionMismatch{
          name, min_version, max_version, mismatch->min_version, mismatch->max_version}});
    }
    if (const auto* hello = std::get_if<msg::response::Hello>(response)) {
      // A single chosen version is reported as a range of one: offering 0..=0 and getting 1 gives
      // plugin versions 1..=1, whose text advises updating KARVO.
      if (hello->protocol_version < min_version || hello->protocol_version > max_version) {
        return karvo::unexpected(HostError{VersionMismatch{
            name, min_version, max_version, hello->protocol_version, hello->protocol_version}});
      }
      const auto& expected = state_->expected;
      if (expected && (expected->kind != hello->kind || expected->name != hello->name)) {
        // The message names the executable itself, because text() passes a PluginError on without
        // adding the plugin's name.
        return karvo::unexpected(HostError{PluginError{
            name, fmt::format("`{}` was asked for the {} plugin but serves {}/{}", name,
                              expected->text(), kind_text(hello->kind), hello->name)}});
      }
      PluginInfo info{hello->name,     hello->version, hello->capabilities,
                      hello->provides, hello->protocol_version, hello->kind};
      // A plugin that lists nothing is taken to provide itself, so provides has at least one entry
      // after a handshake.
      if (info.provides.empty()) info.provides.push_back(PluginId{hello->kind, hello->name});
      state_->info = std::move(info);
      return {};
    }
  }
  return karvo::unexpected(unexpected("a hello reply", *incoming));
}

// With stdin already closed, as after stop(), this fails just like a broken pipe. Both cases go
// through write_failed() to find the reason.
HostResult<void> PluginProcess::send(const msg::Request& request) {
  if (!state_->stdin_writer) return karvo::unexpected(write_failed());
  auto written = frame::write_json(*state_->stdin_writer, msg::to_json(request));
  if (!written) return karvo::unexpected(write_failed());
  return {};
}

// A frame that pending_error() has peeked at is delivered first, which keeps the frames in order,
// and the time-out doesn't apply to it. `what` is kept as a view in the Timeout error, so it must
// outlive that error; callers pass views of literals.
HostResult<Incoming> PluginProcess::recv(std::optional<std::chrono::milliseconds> timeout,
                                         std::string_view what) {
  std::optional<ChannelItem> item = std::exchange(state_->pending, std::nullopt);
  if (!item) {
    auto received = state_->channel->pop(timeout);
    if (std::holds_alternative<FrameChannel::TimedOut>(received)) {
      return karvo::unexpected(HostError{Timeout{state_->display_name, what}});
    }
    if (std::holds_alternative<FrameChannel::Disconnected>(received)) {
      return karvo::unexpected(crashed());
    }
    item = std::move(std::get<ChannelItem>(received));
  }
  // Malformed bytes are the plugin's fault and are reported as such; every other read failure is
  // treated as the plugin having gone away.
  if (!*item) {
    const auto& error = item->error();
    if (error.kind == frame::FrameError::Kind::Malformed) {
      return karvo::unexpected(HostError{ProtocolViolation{state_->display_name, error.detail}});
    }
    return karvo::unexpected(crashed());
  }
  // The bytes are handed on undecoded; execute() decodes them and reports invalid Arrow data.
  if (auto* arrow = std::get_if<frame::ArrowFrame>(&**item)) {
    return Incoming{ArrowPayload{std::move(arrow->bytes)}};
  }
  const auto& value = std::get<frame::JsonFrame>(**item).value;
  auto response = msg::decode_response(value);
  if (!response) {
    return karvo::unexpected(HostError{ProtocolViolation{
        state_->display_name,
        fmt::format("unknown message {}: {}", msg::dump_compact(value), response.error())}});
  }
  return Incoming{std::move(*response)};
}

HostError PluginProcess::unexpected(std::string_view what, const Incoming& incoming) const {
  std::string got = "`Arrow data`";
  if (const auto* response = std::get_if<msg::Response>(&incoming)) {
    got = fmt::format("`{}`", msg::case_name(*response));
  }
  return UnexpectedReply{state_->display_name, std::move(got), what};
}

// A plugin may send an `error` and then stop reading, so a failed write first looks for that
// message for up to 2 s. One item is examined; unless it is an error, the failure is reported as a
// crash.
HostError PluginProcess::write_failed() {
  auto received = state_->channel->pop(kWriteFailedWait);
  if (auto* item = std::get_if<ChannelItem>(&received)) {
    if (auto message = error_message(*item)) {
      return PluginError{state_->display_name, std::move(*message)};
    }
  }
  return crashed();
}

// Waits for an exit status first, since without one the text can only say that the output was
// closed. A child that keeps running costs about 1 s of polls plus the 50 ms settle time.
HostError PluginProcess::crashed() {
  for (int i = 0; i < kCrashPolls && !state_->has_exited(); ++i) {
    std::this_thread::sleep_for(kCrashPollInterval);
  }
  std::vector<std::string> lines;
  {
    // A child that has exited closed its error pipe: let the reader take its
    // last lines, within a bound, since a grandchild may hold the pipe open.
    std::unique_lock lock(state_->tail->mutex);
    // A running child normally keeps its error pipe open, so waiting long for the reader to finish
    // would be in vain.
    auto settle = state_->exit_status ? kCrashLogWait : kCrashSettle;
    state_->tail->done_signal.wait_for(lock, settle, [&] { return state_->tail->done; });
    // The lines are copied under the lock because the stderr reader shares the tail and may still
    // be adding to it.
    lines.assign(state_->tail->lines.begin(), state_->tail->lines.end());
  }
  return Crashed{state_->display_name, std::move(lines), state_->exit_status};
}

// Call it only after a successful handshake: the assert disappears under NDEBUG. has() may be
// called earlier and then answers false.
const PluginInfo& PluginProcess::info() const {
  assert(state_->info && "PluginProcess::info() before the hello exchange");
  return *state_->info;
}

bool PluginProcess::has(std::string_view capability) const {
  if (!state_->info) return false;
  for (const auto& text : state_->info->capabilities) {
    if (text == capability) return true;
  }
  return false;
}

// These return references into the State, so they last no longer than it does. The display name
// has its invalid UTF-8 replaced; use path() to reach the file.
const std::string& PluginProcess::display_name() const { return state_->display_name; }
const std::filesystem::path& PluginProcess::path() const { return state_->path; }
const std::optional<PluginId>& PluginProcess::expected() const { return state_->expected; }

// Taking the handle by value ends its life here: the State's destructor then joins the readers.
// Errors are ignored because the child is ended either way, after up to 5 s for the reply and
// about 5 s for the exit.
void PluginProcess::close(PluginProcess process) {
  [[maybe_unused]] auto sent = process.send(msg::request::Close{});
  [[maybe_unused]] auto reply = process.recv(kCloseReplyWait, "the close reply");
  State& state = *process.state_;
  state.close_stdin();
  for (int i = 0; i < kClosePolls && !state.has_exited(); ++i) {
    std::this_thread::sleep_for(kClosePollInterval);
  }
  if (!state.exit_status) state.exit_status = kill_and_wait(state.pid);
}

// Peeks without blocking. The item stays in pending, error or not, so the next recv() still
// delivers it; load() clears it itself once it has reported the error.
std::optional<std::string> PluginProcess::pending_error() {
  if (!state_->pending) state_->pending = state_->channel->try_pop();
  if (!state_->pending) return std::nullopt;
  return error_message(*state_->pending);
}

}  // namespace karvo_protocol::host
