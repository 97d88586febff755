// Deliveries through `Email` in-process against smtp_server.py: each TLS
// mode with and without AUTH, the envelope (Bcc included), refusals, the
// certificate rules, and the message as python3's email package reads it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-crypto/base64.h"
#include "plugins/email/email.h"
#include "tests/email/smtp_server.h"
#include "tests/support/certificates.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Certificates;
using karvo::test::SmtpServer;
using karvo_email::Json;

// Gives each test a temp folder for attachments and one way to deliver. `deliver` fills in the
// server's address, runs the plugin in this process and hands back its result, so the tests can
// compare what was reported with what the server received.
class EmailSending : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing certificate shows up
  // as its own error instead of as a string of TLS failures.
  void SetUp() override { ASSERT_EQ(Certificates::get().error(), ""); }

  std::string file(const std::string& name, const std::string& bytes) const {
    const fs::path path = files_.path() / name;
    // Binary mode keeps the bytes as given on every platform. The stream is a temporary, so it is
    // closed, and its data written out, before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Takes the connection by value because it adds to it: host and port are always the server's,
  // while `from` is filled in just when the test left it out.
  static karvo::Result<std::string> deliver(const SmtpServer& server, Json connection,
                                            const Json& options,
                                            const std::vector<std::string>& files = {}) {
    connection["host"] = "127.0.0.1";
    connection["port"] = server.port();
    if (!connection.contains("from")) connection["from"] = "Reports <reports@example.com>";
    karvo_protocol::plugin::Delivery delivery{{}, connection, options};
    for (const std::string& path : files) delivery.files.push_back({path, std::nullopt});
    karvo_email::Environment environment;
    // Points the plugin at the test CA, so that certificates issued by it can pass the check while
    // a self-signed one can't.
    environment.roots.ca_file = Certificates::get().path("ca.pem").string();
    environment.now = [] { return std::chrono::system_clock::now(); };
    karvo_email::Email email(std::move(environment));
    auto result = email.deliver_files(delivery);
    // Runs on every delivery that has a password, whether it worked or not: neither the reported
    // location nor an error message may contain it.
    if (connection.contains("password")) {
      const std::string& text = result ? *result : result.error();
      EXPECT_EQ(text.find(connection["password"].get<std::string>()), std::string::npos) << text;
    }
    return result;
  }

  karvo::TempDir files_ = *karvo::TempDir::create();
};

bool is_location(const std::string& text, std::size_t recipients) {
  const std::string tail =
      fmt::format(" to {} recipient{}", recipients, recipients == 1 ? "" : "s");
  return text.starts_with("email <") && text.ends_with(tail) &&
         text.find("@example.com> to ") != std::string::npos;
}

TEST_F(EmailSending, SendsInEveryTlsModeWithAndWithoutAuth) {
  // Each mode appears twice, without and with AUTH. Plain mode needs no certificate, and its AUTH
  // case needs a server option that allows logging in without TLS; the refusal test below uses the
  // same login without that option.
  const struct {
    const char* name;
    const char* mode;
    const char* cert;
    std::vector<std::string> server_options;
    const char* profile;
  } cases[] = {
      {"plain", "plain", "", {}, R"({"tls": "none"})"},
      {"plain with AUTH in clear",
       "plain",
       "",
       {"--auth", "karvo:s3cret", "--auth-without-tls"},
       R"({"tls": "none", "username": "karvo", "password": "s3cret"})"},
      {"starttls", "starttls", "ip", {}, R"({})"},
      {"starttls with AUTH",
       "starttls",
       "ip",
       {"--auth", "karvo:s3cret"},
       R"({"tls": "starttls", "username": "karvo", "password": "s3cret"})"},
      {"implicit", "implicit", "ip", {}, R"({"tls": "implicit"})"},
      {"implicit with AUTH",
       "implicit",
       "ip",
       {"--auth", "karvo:s3cret"},
       R"({"tls": "implicit", "username": "karvo", "password": "s3cret"})"},
  };
  const std::string report = file("report.csv", "a,b\r\n1,2\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that messages() holds this case's message and no other.
    const SmtpServer server(c.mode, c.cert, c.server_options);
    ASSERT_TRUE(server.started());
    const auto location =
        deliver(server, Json::parse(c.profile),
                Json::parse(R"({"to": "a@example.com", "cc": ["b@example.com", "c@example.com"],
                                                  "bcc": "hidden@example.com"})"),
                {report});
    ASSERT_TRUE(location) << location.error();
    // Four recipients: one in `to`, two in `cc` and one in `bcc`.
    EXPECT_TRUE(is_location(*location, 4)) << *location;
    const auto sent = server.messages();
    ASSERT_EQ(sent.size(), 1u);
    // The envelope carries the bare address, without the display name `Reports` that the header
    // shows.
    EXPECT_EQ(sent[0].mail_from, "reports@example.com");
    // Envelope order is To, Cc, Bcc, and the hidden recipient must be there or would get no mail.
    EXPECT_EQ(sent[0].rcpt_tos, (std::vector<std::string>{"a@example.com", "b@example.com",
                                                          "c@example.com", "hidden@example.com"}));
    // The expectation is read from the profile's text: a case that names a username must have
    // logged in, and the others must not have.
    EXPECT_EQ(sent[0].authenticated, std::string(c.profile).find("username") != std::string::npos);
    // Searches the whole message, header and body, since a Bcc address anywhere in it would be
    // visible to the other recipients.
    EXPECT_EQ(sent[0].data.find("hidden@example.com"), std::string::npos);
  }
}

TEST_F(EmailSending, MessageReadsBackPartByPart) {
  const SmtpServer server("plain");
  ASSERT_TRUE(server.started());
  // The length is passed because the first byte is zero, and a string built without it would be
  // empty. A dot alone on a line ends a message in SMTP, so such lines must arrive as data; the
  // CSV file and the body below hold them too.
  const std::string binary("\x00\x01\xff\r\n.\r\n.\n\r", 10);
  // The extension is in capitals on purpose: the part must still come out as text/csv.
  const std::string csv = file("data.CSV", "id,name\r\n1,J\xc3\xb6rg\r\n.\r\n");
  // Quotes and a letter outside ASCII can't stand as they are in a quoted file name, so this one
  // tests the encoding of the name in the header.
  const std::string sheet = file("Ums\xc3\xa4tze \"Q2\".xlsx", binary);
  // The name is 100 bytes long: 90 letters, two bytes for the accented one and eight for the
  // extension. Together with its field it can't fit on one header line under the limit checked
  // below.
  const std::string long_name = std::string(90, 'n') + "\xc3\xa9.parquet";
  const std::string parquet = file(long_name, std::string(5000, 'p'));
  // An empty file without an extension: it must still become a part, with zero bytes and the
  // general binary type.
  const std::string notes = file("notes", "");
  const Json options = {
      // A text is split at every comma, so a name holding one comes in a list.
      {"to", {"\"Ops, Team\" <ops@example.com>", "J\u00f6rg M\u00fcller <jm@example.de>"}},
      {"cc", "boss@example.com"},
      {"bcc", "audit@example.com"},
      {"subject", "Ums\u00e4tze Q2\r\nBcc: evil@example.com"},
      {"body", "Hallo,\r\n.\r\nsee attached \u2014 K.\n"},
  };
  const auto location =
      deliver(server, {{"tls", "none"}, {"from", "Berichte \u00c4G <reports@example.com>"}},
              options, {csv, sheet, parquet, notes});
  ASSERT_TRUE(location) << location.error();
  const auto sent = server.messages();
  ASSERT_EQ(sent.size(), 1u);
  const auto message = karvo::test::read_back(sent[0].data);
  // The reader notes structural errors it had to work around, so an empty list means that it took
  // the message as well-formed.
  EXPECT_EQ(message["defects"], Json::array());
  EXPECT_EQ(message["content_type"], "multipart/mixed");
  const Json& headers = message["headers"];
  EXPECT_EQ(headers["From"], "Berichte \u00c4G <reports@example.com>");
  EXPECT_EQ(headers["To"],
            "\"Ops, Team\" <ops@example.com>, J\u00f6rg M\u00fcller <jm@example.de>");
  EXPECT_EQ(headers["Cc"], "boss@example.com");
  EXPECT_FALSE(headers.contains("Bcc"));
  // The line break in the subject has to come back as part of the Subject value. Written out raw,
  // it would start a header field of its own.
  EXPECT_EQ(headers["Subject"], "Ums\u00e4tze Q2\r\nBcc: evil@example.com");
  EXPECT_EQ(headers["MIME-Version"], "1.0");
  EXPECT_TRUE(headers.contains("Date"));
  // The reported location names the Message-ID that was really sent, so a delivery can be matched
  // with the mail that arrived.
  EXPECT_EQ(*location,
            fmt::format("email {} to 4 recipients", headers["Message-ID"].get<std::string>()));
  EXPECT_EQ(sent[0].rcpt_tos, (std::vector<std::string>{"ops@example.com", "jm@example.de",
                                                        "boss@example.com", "audit@example.com"}));

  // The parts in their order in the message: the body text first, then the files as they were
  // passed. The null file name marks the body, which isn't an attachment.
  const struct {
    const char* type;
    Json filename;
    std::string bytes;
  } parts[] = {
      {"text/plain", nullptr, "Hallo,\r\n.\r\nsee attached \u2014 K.\n"},
      {"text/csv", "data.CSV", "id,name\r\n1,J\xc3\xb6rg\r\n.\r\n"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "Ums\u00e4tze \"Q2\".xlsx", binary},
      {"application/vnd.apache.parquet", long_name, std::string(5000, 'p')},
      {"application/octet-stream", "notes", ""},
  };
  ASSERT_EQ(message["parts"].size(), std::size(parts));
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    SCOPED_TRACE(i);
    const Json& part = message["parts"][i];
    EXPECT_EQ(part["content_type"], parts[i].type);
    EXPECT_EQ(part["filename"], parts[i].filename);
    EXPECT_EQ(part["disposition"], i == 0 ? Json(nullptr) : Json("attachment"));
    // Compares decoded bytes, so line ends, zero bytes and lone dots must all survive the transfer
    // unchanged.
    EXPECT_EQ(*karvo_crypto::base64_decode(part["bytes_b64"].get<std::string>()), parts[i].bytes);
  }
  EXPECT_EQ(message["parts"][0]["charset"], "utf-8");
  // Header fields and lines as written: CRLF only, no line near the limit.
  const std::string& data = sent[0].data;
  // The first blank line ends the header, so `head` holds the header fields without any of the
  // parts.
  const std::string head = data.substr(0, data.find("\r\n\r\n"));
  // Looks in the raw text as well, without relying on the parser: no line of the header may begin
  // with Bcc.
  EXPECT_EQ(head.find("\nBcc"), std::string::npos);
  std::size_t start = 0;
  for (std::size_t end = data.find('\n'); end != std::string::npos; end = data.find('\n', start)) {
    // Guards data[end - 1] in the next check, which would reach before the start of the text if
    // the first byte were a line feed.
    ASSERT_GT(end, 0u);
    EXPECT_EQ(data[end - 1], '\r') << "bare line feed at " << end;
    // The length counts the carriage return but not the line feed. SMTP allows 998 characters, so
    // 100 leaves a wide margin. The 5000-byte attachment would be a single line of 6668 characters
    // in base64 if it weren't wrapped.
    EXPECT_LE(end - start, 100u);
    start = end + 1;
  }
}

TEST_F(EmailSending, EveryMessageGetsItsOwnId) {
  const SmtpServer server("plain");
  ASSERT_TRUE(server.started());
  const Json profile = {{"tls", "none"}};
  const auto first = deliver(server, profile, {{"to", "a@example.com"}});
  const auto second = deliver(server, profile, {{"to", "a@example.com"}});
  ASSERT_TRUE(first && second);
  // The locations contain the Message-ID, and both deliveries are otherwise the same, so a
  // difference here means two different ids.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(is_location(*first, 1)) << *first;
  // A delivery without files is the text part alone.
  const auto message = karvo::test::read_back(server.messages().at(0).data);
  ASSERT_EQ(message["parts"].size(), 1u);
  // The default subject and body end right after their colon, because there is no file to name.
  EXPECT_EQ(message["headers"]["Subject"], "Report: ");
  EXPECT_EQ(*karvo_crypto::base64_decode(message["parts"][0]["bytes_b64"].get<std::string>()),
            "Attached: \n");
}

TEST_F(EmailSending, RefusalsAndMissingTlsFailTheDelivery) {
  // In each case one thing is wrong, either with the addresses or with how client and server agree
  // on TLS and AUTH. The server runs normally otherwise, so the failure has to come from that one
  // mismatch.
  const struct {
    const char* name;
    const char* mode;
    const char* cert;
    std::vector<std::string> server_options;
    const char* profile;
    const char* options;
  } cases[] = {
      {"refused sender",
       "plain",
       "",
       {},
       R"({"tls": "none", "from": "refused@example.com"})",
       R"({"to": "a@example.com"})"},
      {"refused recipient",
       "plain",
       "",
       {},
       R"({"tls": "none"})",
       R"({"to": "a@example.com, refused@example.com"})"},
      {"no STARTTLS offered",
       "plain",
       "",
       {},
       R"({"tls": "starttls"})",
       R"({"to": "a@example.com"})"},
      {"AUTH refused in clear",
       "plain",
       "",
       {"--auth", "karvo:s3cret"},
       R"({"tls": "none", "username": "karvo", "password": "s3cret"})",
       R"({"to": "a@example.com"})"},
      {"wrong password",
       "starttls",
       "ip",
       {"--auth", "karvo:s3cret"},
       R"({"username": "karvo", "password": "wrong-one"})",
       R"({"to": "a@example.com"})"},
      {"AUTH required but not given",
       "starttls",
       "ip",
       {"--auth", "karvo:s3cret"},
       R"({})",
       R"({"to": "a@example.com"})"},
      {"implicit TLS against plain",
       "plain",
       "",
       {},
       R"({"tls": "implicit"})",
       R"({"to": "a@example.com"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmtpServer server(c.mode, c.cert, c.server_options);
    ASSERT_TRUE(server.started());
    const auto result = deliver(server, Json::parse(c.profile), Json::parse(c.options));
    // Fatal, because error() is read below and has a meaning just for a failed result.
    ASSERT_FALSE(result);
    const std::string prefix =
        fmt::format("sending through SMTP server {} failed: ", server.server());
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    // Something has to follow the prefix, so that the user learns a reason and not merely that
    // sending failed.
    EXPECT_GT(result.error().size(), prefix.size());
    // Nothing may be accepted, not even in the case with one good and one refused recipient: a
    // delivery goes to all of its recipients or to none.
    EXPECT_TRUE(server.messages().empty());
  }
}

TEST_F(EmailSending, CertificatesAreCheckedAndTheNameAlways) {
  const struct {
    const char* name;
    const char* mode;
    const char* cert;
    bool accept_invalid;
    bool sent;
  } cases[] = {
      {"trusted, right name", "implicit", "ip", false, true},
      {"self-signed", "implicit", "self", false, false},
      {"self-signed accepted", "implicit", "self", true, true},
      {"self-signed accepted over STARTTLS", "starttls", "self", true, true},
      {"trusted, other name", "implicit", "other", false, false},
      // Accepting invalid chains never accepts a certificate for another host.
      {"other name, invalid accepted", "implicit", "other", true, false},
      {"other name over STARTTLS, invalid accepted", "starttls", "other", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmtpServer server(c.mode, c.cert);
    ASSERT_TRUE(server.started());
    // The server's mode doubles as the profile's `tls` value. That works because the cases use
    // implicit and starttls, which are valid in both places; the server's `plain` would have to be
    // `none` in the profile.
    const Json profile = {{"tls", c.mode}, {"tls_accept_invalid_certs", c.accept_invalid}};
    const auto result = deliver(server, profile, {{"to", "a@example.com"}});
    EXPECT_EQ(result.has_value(), c.sent) << (result ? *result : result.error());
    // Checks the server's side too, so a delivery reported as failed can't have left a message
    // behind.
    EXPECT_EQ(server.messages().size(), c.sent ? 1u : 0u);
    if (!result) {
      EXPECT_TRUE(result.error().starts_with(
          fmt::format("sending through SMTP server {} failed: ", server.server())))
          << result.error();
    }
  }
}

TEST_F(EmailSending, OfflineFailuresMakeNoConnection) {
  const SmtpServer server("plain");
  ASSERT_TRUE(server.started());
  const std::string big = file("big.csv", "");
  // Grows the empty file to 3145728 bytes, the 3.0 MB in the message below, without having to
  // build that much data in memory.
  fs::resize_file(big, 3 * 1048576);
  // The server is up and would take mail, so each case must be stopped by the plugin's own checks.
  // The errors are compared in full, since they are what tells a user which setting to change. The
  // `STARTTLS` case also shows that the value must be in small letters.
  const struct {
    const char* profile;
    const char* options;
    std::vector<std::string> files;
    const char* error;
  } cases[] = {
      {R"({"tls": "none", "max_attachment_mb": 2})",
       R"({"to": "a@example.com"})",
       {big},
       "attachments total 3.0 MB, over the 2 MB limit (`max_attachment_mb`); nothing was sent "
       "\u2014 deliver the file "
       "somewhere else and send a link instead, or raise the limit if your mail server allows it"},
      {R"({"tls": "none"})",
       R"({"to": "a@example.com, nonsense"})",
       {},
       "`to`: `nonsense` isn't a valid email address (it has no `@`)"},
      {R"({"tls": "none", "username": "karvo"})",
       R"({"to": "a@example.com"})",
       {},
       "`username` is set but `password` isn't"},
      {R"({"tls": "STARTTLS"})",
       R"({"to": "a@example.com"})",
       {},
       "`tls` must be starttls, implicit or none, got `STARTTLS`"},
      {R"({"tls": "none"})",
       R"({"to": "a@example.com", "subject": 5})",
       {},
       "email option `subject` must be a string, got 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = deliver(server, Json::parse(c.profile), Json::parse(c.options), c.files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked once after all the cases, since they share one server: not one of them may have got a
  // message through.
  EXPECT_TRUE(server.messages().empty());
}

// Slow by design: the one place the 60-second limit is waited out.
TEST_F(EmailSending, GivesUpOnASilentServerAfterAMinute) {
  const SmtpServer server("silent");
  ASSERT_TRUE(server.started());
  const auto result = deliver(server, {{"tls", "none"}}, {{"to", "a@example.com"}});
  // A server that accepts the connection and says nothing must end in an ordinary failed result
  // with the usual prefix, not in a run that hangs.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      fmt::format("sending through SMTP server {} failed: ", server.server())))
      << result.error();
}

}  // namespace
