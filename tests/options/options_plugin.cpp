// A plugin package for the option-check tests: the format `sheet` and the
// destination `box`. Each start appends "start" to `<own path>.log` and each
// validate "validate <options>", so tests can count both. Named with "old" it
// is an older program whose hello offers no "validate" capability.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/msg/request.h"
#include "karvo-protocol/msg/response.h"
#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;

// Status of the deliberate crash. It differs from the 1 and 2 that serve_old returns, so a test
// can tell them apart.
constexpr int kCrashStatus = 3;

// Asks the kernel for the running executable, so the answer doesn't depend on how the program was
// called. The error_code overload doesn't throw: a failed read gives an empty path.
std::filesystem::path own_path() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The stream is a temporary that opens in append mode and closes at the end of the statement. Each
// line is therefore flushed before the call returns, even if the process ends right after it.
void log_line(const std::string& line) {
  std::ofstream(own_path().string() + ".log", std::ios::app) << line << "\n";
}

class Sheet final : public kp::plugin::Format {
 public:
  std::vector<kp::msg::OptionField> options() const override {
    return {kp::msg::OptionField::make("delimiter", kp::msg::OptionType::String, "field separator"),
            kp::msg::OptionField::make("crash", kp::msg::OptionType::Boolean,
                                       "end the program while validating")};
  }
  std::vector<std::string> validate(const kp::msg::Json& options) const override {
    // Logged before the crash check, so a validation that ends the process is still counted.
    log_line("validate " + kp::msg::dump_compact(options));
    // Only a JSON true crashes; false or an absent key goes on. _exit runs no destructors or exit
    // handlers, so the process is gone before validate can return an answer.
    if (options.contains("crash") && options["crash"] == true) _exit(kCrashStatus);
    // An absent delimiter is accepted. A present one is measured in bytes: "," passes, while ""
    // and ";;" are refused.
    if (options.contains("delimiter") && options["delimiter"].get<std::string>().size() != 1) {
      return {"`delimiter` must be one character"};
    }
    return {};
  }
  karvo::Result<std::vector<std::string>> write(const kp::plugin::WriteRequest&,
                                                kp::plugin::ResultSets&) override {
    return karvo::fail("this test format writes nothing");
  }
};

class Box final : public kp::plugin::Destination {
 public:
  std::vector<kp::msg::ConnectionField> connection_fields() const override { return {}; }
  std::vector<kp::msg::OptionField> options() const override {
    return {kp::msg::OptionField::make("folder", kp::msg::OptionType::String, "where files go")};
  }
  // Accepts whatever it is given; the log line is its only effect.
  std::vector<std::string> validate(const kp::msg::Json& options) const override {
    log_line("validate " + kp::msg::dump_compact(options));
    return {};
  }
};

// Answers hello without "validate", then close, as programs did before option checks.
int serve_old() {
  kp::frame::FdReader in{karvo::UniqueFd(STDIN_FILENO)};
  kp::frame::FdWriter out{karvo::UniqueFd(STDOUT_FILENO)};
  while (true) {
    auto frame = kp::frame::read_frame(in);
    // A read that yields no frame ends the loop with status 0, whatever the cause.
    if (!frame) return 0;
    // The pointer refers into `frame`, so it is valid for this pass of the loop only.
    const auto* json = std::get_if<kp::frame::JsonFrame>(&*frame);
    // Status 2 means input that is not a JSON frame or not a known request; status 1 means a reply
    // that could not be written.
    if (!json) return 2;
    auto request = kp::msg::decode_request(json->value);
    if (!request) return 2;
    if (std::holds_alternative<kp::msg::request::Hello>(*request)) {
      kp::msg::response::Hello hello{0, kp::Kind::Format, "old", "0.3.1", {"read_only"}, {}};
      if (!kp::frame::write_json(out, kp::msg::to_json(kp::msg::Response{hello}))) return 1;
    } else if (std::holds_alternative<kp::msg::request::Close>(*request)) {
      // The result is dropped on purpose: the program exits with 0 whether or not the reply
      // arrived.
      [[maybe_unused]] auto sent =
          kp::frame::write_json(out, kp::msg::to_json(kp::msg::Response{kp::msg::response::Ok{}}));
      return 0;
    } else {
      // Any other request is refused but the loop goes on, so a later hello or close still gets
      // its answer.
      auto refused = kp::msg::response::Error{"this program predates that request"};
      if (!kp::frame::write_json(out, kp::msg::to_json(kp::msg::Response{refused}))) return 1;
    }
  }
}

}  // namespace

int main() {
  // Logged before the branch, so starts of the old variant are counted too.
  log_line("start");
  // Only the file name is searched, so a folder called "old" changes nothing, but any name
  // containing those letters switches the mode.
  if (own_path().filename().string().find("old") != std::string::npos) return serve_old();
  std::vector<kp::plugin::Plugin> plugins;
  plugins.push_back({"sheet", "1.2.0", {}, std::make_unique<Sheet>()});
  plugins.push_back({"box", "1.2.0", {}, std::make_unique<Box>()});
  kp::plugin::serve_package(std::move(plugins));
}
