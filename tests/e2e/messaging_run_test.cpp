// The sample project delivering through the built slack and email programs:
// `karvo run` shares a report's file through the Slack mock to a channel ID,
// a #name and a direct message, and mails it through aiosmtpd in plain SMTP,
// STARTTLS and implicit TLS, with and without AUTH. The secrets of the
// profile never show in the output or the log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "karvo-crypto/base64.h"
#include "tests/e2e/sample.h"
#include "tests/email/smtp_server.h"
#include "tests/slack/slack_mock.h"
#include "tests/support/certificates.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::SampleProject;

constexpr const char* kToken = "xoxb-e2e-token-never-shown";
constexpr const char* kPassword = "e2e-password-never-shown";

const char* const kDestinations = R"(
destinations:
  team_slack:
    target: dev
    targets:
      dev:
        type: slack
        token: "{{ env_var('SLACK_TOKEN') }}"
        api_url: "{{ env_var('SLACK_API_URL') }}"
  mail:
    target: dev
    targets:
      dev:
        type: email
        host: 127.0.0.1
        port: "{{ env_var('SMTP_PORT') }}"
        tls: "{{ env_var('SMTP_TLS') }}"
        username: "{{ env_var('SMTP_USER', '') }}"
        password: "{{ env_var('SMTP_PASSWORD', '') }}"
        from: "Reports <reports@example.com>"
        bcc: audit@example.com
)";

/// The sample project with the two destination profiles and `products` sent to `destination`.
class MessagingProject {
 public:
  explicit MessagingProject(const std::string& destination) {
    std::string project = project_.read("karvo_project.yml");
    const std::size_t list = project.find("plugins: [");
    project.insert(project.find(']', list), ", slack, email");
    project_.write("karvo_project.yml", project);
    project_.write("profiles.yml", project_.read("profiles.yml") + kDestinations);
    project_.write(
        "reports/operations/products.yml",
        "name: products\nqueries: [products]\noutput:\n  format: delimited\n  delimiter: \"|\"\n"
        "  destination: " +
            destination + "\n");
    // The sample's plugins and these two, loose in a folder of this test's own.
    karvo::test::link_sample_plugins(plugins_.path());
    for (const char* program : {KARVO_SLACK_PLUGIN, KARVO_EMAIL_PLUGIN}) {
      fs::create_symlink(program, plugins_.path() / fs::path(program).filename());
    }
  }

  Outcome run(const std::string& environment) const {
    const Outcome outcome = project_.karvo(
        "run products",
        fmt::format("KARVO_PLUGINS_DIR={} {}", plugins_.path().string(), environment));
    const std::string log =
        project_.exists("logs/karvo.log") ? project_.read("logs/karvo.log") : "";
    for (const char* secret : {kToken, kPassword}) {
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
    return outcome;
  }

 private:
  SampleProject project_;
  karvo::TempDir plugins_ = *karvo::TempDir::create();
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MessagingRun, SharesTheFileThroughSlack) {
  KARVO_REQUIRE_SAMPLE();
  const std::string products = karvo::test::expected("out/operations/products.txt");
  const struct {
    const char* destination;
    const char* location;
    std::vector<std::string> methods;
  } cases[] = {
      {"{profile: team_slack, channel: C0ABC, message: \"Products of {{ var('company') }}\"}",
       "slack C0ABC: https://files.example/F1",
       {"files.getUploadURLExternal", "upload", "files.completeUploadExternal"}},
      {"{profile: team_slack, channel: '#reports'}",
       "slack #reports (C42): https://files.example/F1",
       {"conversations.list", "conversations.list", "files.getUploadURLExternal", "upload",
        "files.completeUploadExternal"}},
      {"{profile: team_slack, user: U1}",
       "slack DM with U1: https://files.example/F1",
       {"conversations.open", "chat.postMessage", "files.getUploadURLExternal", "upload",
        "files.completeUploadExternal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const karvo::test::SlackMock mock;
    ASSERT_TRUE(mock.started());
    mock.script(R"({"conversations.list": [
      {"json": {"ok": true, "channels": [{"name": "general", "id": "C1"}], "response_metadata": {"next_cursor": "n"}}},
      {"json": {"ok": true, "channels": [{"name": "reports", "id": "C42"}]}}]})");
    const MessagingProject project(c.destination);
    const Outcome outcome =
        project.run(fmt::format("SLACK_TOKEN={} SLACK_API_URL={}/api/", kToken, mock.base()));
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_TRUE(contains(outcome.out, c.location)) << outcome.out;
    EXPECT_EQ(mock.methods(), c.methods);
    for (const auto& request : mock.requests()) {
      if (request.method == "upload") {
        EXPECT_EQ(request.body, products);
        EXPECT_FALSE(request.headers.contains("Authorization"));
      } else {
        EXPECT_EQ(request.headers["Authorization"], std::string("Bearer ") + kToken);
      }
    }
    const auto share = mock.requests().back();
    EXPECT_EQ(share.param("files"), R"([{"id":"F1","title":"products.txt"}])");
    if (contains(c.destination, "message")) {
      EXPECT_EQ(share.param("initial_comment"), "Products of Acme Trading");
    }
  }
}

TEST(MessagingRun, MailsTheFileInEveryTlsMode) {
  KARVO_REQUIRE_SAMPLE();
  ASSERT_EQ(karvo::test::Certificates::get().error(), "");
  const std::string products = karvo::test::expected("out/operations/products.txt");
  const std::vector<std::string> auth = {"--auth", std::string("karvo:") + kPassword};
  const struct {
    const char* name;
    const char* mode;
    const char* cert;
    std::vector<std::string> server_options;
    const char* tls;
    bool login;
  } cases[] = {
      {"plain", "plain", "", {}, "none", false},
      {"plain with AUTH",
       "plain",
       "",
       {"--auth", std::string("karvo:") + kPassword, "--auth-without-tls"},
       "none",
       true},
      {"starttls", "starttls", "ip", {}, "starttls", false},
      {"starttls with AUTH", "starttls", "ip", auth, "starttls", true},
      {"implicit", "implicit", "ip", {}, "implicit", false},
      {"implicit with AUTH", "implicit", "ip", auth, "implicit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const karvo::test::SmtpServer server(c.mode, c.cert, c.server_options);
    ASSERT_TRUE(server.started());
    const MessagingProject project(
        "{profile: mail, to: 'Ops <ops@example.com>', subject: \"Products of {{ var('company') "
        "}}\"}");
    std::string environment =
        fmt::format("SMTP_PORT={} SMTP_TLS={} SSL_CERT_FILE={}", server.port(), c.tls,
                    karvo::test::Certificates::get().path("ca.pem").string());
    if (c.login) environment += fmt::format(" SMTP_USER=karvo SMTP_PASSWORD={}", kPassword);
    const Outcome outcome = project.run(environment);
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_TRUE(contains(outcome.out, "@example.com> to 2 recipients")) << outcome.out;
    const auto sent = server.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mail_from, "reports@example.com");
    EXPECT_EQ(sent[0].rcpt_tos, (std::vector<std::string>{"ops@example.com", "audit@example.com"}));
    EXPECT_EQ(sent[0].authenticated, c.login);

    const auto message = karvo::test::read_back(sent[0].data);
    EXPECT_EQ(message["headers"]["To"], "Ops <ops@example.com>");
    EXPECT_EQ(message["headers"]["Subject"], "Products of Acme Trading");
    ASSERT_EQ(message["parts"].size(), 2u);
    EXPECT_EQ(message["parts"][1]["filename"], "products.txt");
    EXPECT_EQ(message["parts"][1]["content_type"], "text/plain");
    EXPECT_EQ(karvo_crypto::base64_decode(message["parts"][1]["bytes_b64"].get<std::string>()),
              products);
  }
}

TEST(MessagingRun, AFailedDeliveryKeepsTheOutputAndFailsTheRun) {
  KARVO_REQUIRE_SAMPLE();
  const karvo::test::SmtpServer server("plain");
  ASSERT_TRUE(server.started());
  // STARTTLS is required by default and this server doesn't offer it.
  const MessagingProject project("{profile: mail, to: ops@example.com}");
  const Outcome outcome = project.run(fmt::format("SMTP_PORT={} SMTP_TLS=", server.port()));
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(
      outcome.out + outcome.err,
      fmt::format("delivery through `email` failed: sending through SMTP server {} failed: ",
                  server.server())))
      << outcome.out << outcome.err;
  EXPECT_TRUE(server.messages().empty());
}

}  // namespace
