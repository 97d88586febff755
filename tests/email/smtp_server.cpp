/*
 * Runs an SMTP server as a child process for the email tests and reads back what it received. The
 * constructor gives the child a temporary folder, and messages() later collects numbered JSON
 * records from it, so the folder has to outlive the child. Separately, read_back() has a python3
 * script parse one message into JSON.
 */
#include "tests/email/smtp_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "karvo-crypto/base64.h"
#include "tests/support/certificates.h"
#include "tests/support/paths.h"

namespace karvo::test {

SmtpServer::SmtpServer(const std::string& mode, const std::string& cert,
                       const std::vector<std::string>& extra)
    : folder_(*karvo::TempDir::create()) {
  std::vector<std::string> arguments = {folder_.path().string(), mode};
  if (!cert.empty()) {
    const Certificates& certificates = Certificates::get();
    arguments.insert(arguments.end(), {"--cert", certificates.path(cert + ".pem").string(), "--key",
                                       certificates.path(cert + ".key").string()});
  }
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  peer_ = std::make_unique<Peer>(KARVO_SMTP_SERVER, arguments);
}

std::string SmtpServer::server() const { return fmt::format("127.0.0.1:{}", port()); }

std::vector<SentMail> SmtpServer::messages() const {
  std::vector<SentMail> list;
  // Records are numbered from 1 and the first missing number ends the list: with 1.json and 2.json
  // present, two mails come back, and with none the list is empty.
  for (int n = 1;; ++n) {
    const std::filesystem::path path = folder_.path() / fmt::format("{}.json", n);
    if (!std::filesystem::exists(path)) break;
    std::ifstream in(path);
    const auto record = nlohmann::json::parse(in);
    list.push_back({record["mail_from"], record["rcpt_tos"],
                    karvo_crypto::base64_decode(record["data_b64"].get<std::string>())
                        .value_or("(not base64)"),
                    record["authenticated"]});
  }
  return list;
}

nlohmann::json read_back(const std::string& message) {
  const karvo::TempDir scratch = *karvo::TempDir::create();
  const std::filesystem::path path = scratch.path() / "message.eml";
  // The unnamed stream closes at the end of this statement, so the script finds the whole message
  // on disk; binary mode leaves its line endings alone.
  std::ofstream(path, std::ios::binary) << message;
  const CommandOutput outcome =
      run_command(fmt::format("/usr/bin/python3 {} {}", KARVO_READ_MESSAGE, path.string()));
  // ADD_FAILURE is not fatal, so the caller runs on with an empty object.
  if (outcome.status != 0) {
    ADD_FAILURE() << "read_message.py failed";
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(outcome.out);
}

}  // namespace karvo::test
