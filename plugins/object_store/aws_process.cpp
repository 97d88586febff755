/*
 * Gets credentials from an external program named in a profile. The command line is split into
 * words in the manner of a shell, the first word is run with the rest as arguments, and its
 * standard JSON answer is checked and turned into keys with an optional expiry. Failures of the
 * run and of the answer come back under one headline, with the particular reason as its cause.
 */
#include "plugins/object_store/aws_process.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plugins/object_store/aws_remote.h"
#include "plugins/object_store/run_program.h"

namespace karvo_plugin_object_store {
namespace {

AwsError failure(std::string text, std::vector<std::string> causes = {}) {
  return AwsError{std::move(text), std::move(causes)};
}

}  // namespace

// Splits on blanks and handles quotes and backslashes, but expands no variables or wildcards.
// Adjacent pieces join into one word: `a"b c"'d'` gives `ab cd`. On success there is at least one
// word, which credential_process() relies on when it takes the front.
karvo::Result<std::vector<std::string>> split_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    // Set before the quotes are looked at, so that `""` counts as a word although it adds no
    // characters.
    in_word = true;
    if (c == '\\') {
      if (++i == command.size()) return karvo::fail("credential_process ends in a backslash");
      word += command[i];
    } else if (c == '\'') {
      auto end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return karvo::fail("credential_process has an unclosed quote");
      // Everything up to the closing quote is taken as it stands, backslashes included. `i` then
      // rests on that quote and the loop steps past it.
      word += command.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        // Inside double quotes a backslash is dropped only before one of these characters: `"\$x"`
        // gives `$x`, while `"\d"` keeps both characters.
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string_view("\\\"$`\n").find(command[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += command[i];
      }
      if (i == command.size()) return karvo::fail("credential_process has an unclosed quote");
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return karvo::fail("credential_process is empty");
  return words;
}

karvo::Result<AwsCredentials> parse_process_output(std::string_view output) {
  // nlohmann's parse errors quote the text around the fault, which may be a secret.
  auto document = nlohmann::json::parse(output, nullptr, false);
  if (!document.is_object()) return karvo::fail("its output isn't a JSON object");
  auto version = document.find("Version");
  if (version == document.end() || !version->is_number_integer() || version->get<long>() != 1) {
    return karvo::fail("its output doesn't have \"Version\": 1");
  }
  // A value that is absent, not a string or empty counts as missing, so an empty SessionToken
  // becomes no token at all.
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto found = document.find(name);
    if (found == document.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
    return found->get<std::string>();
  };
  auto key_id = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!key_id || !secret) return karvo::fail("its output lacks AccessKeyId or SecretAccessKey");
  AwsCredentials credentials{{*key_id, *secret, text("SessionToken")}, std::nullopt};
  // Without an Expiration the keys count as lasting and the provider keeps them. One that can't be
  // parsed is an error, as ignoring it would keep expiring keys for good.
  if (auto expiration = text("Expiration")) {
    credentials.expires = parse_aws_time(*expiration);
    if (!credentials.expires) return karvo::fail("its output has an Expiration that isn't an ISO 8601 time");
  }
  return credentials;
}

karvo::Result<AwsCredentials, AwsError> credential_process(const std::string& command, const Context& context) {
  auto words = split_command(command);
  if (!words) return karvo::unexpected(failure(std::move(words.error())));
  const std::string program = words->front();
  const std::vector<std::string> args(words->begin() + 1, words->end());
  // Names the program alone; the arguments stay out of the message.
  const std::string what = fmt::format("credential_process `{}` failed", program);
  auto ran = run_program(program, args, context.env);
  if (!ran) return karvo::unexpected(failure(what, {std::move(ran.error())}));
  if (ran->status != 0) return karvo::unexpected(failure(what, {fmt::format("it exited with status {}", ran->status)}));
  auto credentials = parse_process_output(ran->out);
  if (!credentials) return karvo::unexpected(failure(what, {std::move(credentials.error())}));
  return std::move(*credentials);
}

}  // namespace karvo_plugin_object_store
