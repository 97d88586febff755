/*
 * Checks how a delivery becomes a mail that is ready to send: the plan with its subject, body and
 * attachments, the content types, the SMTP settings, and the text of headers and dates. The plan
 * tests share a fixture that writes files into a temporary folder, builds a delivery from JSON
 * texts and hands it to Plan::create. The other tests call the functions directly, several of them
 * over a table of cases. Error messages are compared word for word, so changing one means changing
 * its row here. Nothing here calls Smtp::send, so no mail server is needed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "karvo-base/temp_dir.h"
#include "plugins/email/email.h"
#include "plugins/email/mime.h"
#include "plugins/email/smtp.h"

namespace {

namespace fs = std::filesystem;
using karvo_email::Json;
using karvo_email::Plan;
using karvo_protocol::plugin::Delivery;

// The unit of the size test below: a file of 15 * kMb bytes is expected to be reported as 15.0 MB.
constexpr std::uintmax_t kMb = 1048576;

// GoogleTest builds a new fixture for each test, so each has its own folder and file names can
// repeat between tests.
class PlanCreate : public ::testing::Test {
 protected:
  /// A file of `bytes` bytes; sparse, so the size costs no disk.
  std::string file(const std::string& name, std::uintmax_t bytes,
                   const std::string& content = "") const {
    const fs::path path = folder_.path() / name;
    // A name may hold a folder, as in `sub/b.csv`, and an ofstream doesn't create folders.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before the resize below looks at it.
    std::ofstream(path, std::ios::binary) << content;
    // The file only ever grows: with `bytes` 0 the content alone sets the size, and text is never
    // cut off.
    if (bytes > content.size()) fs::resize_file(path, bytes);
    return path.string();
  }

  // Runs Plan::create on a delivery put together from paths and two JSON texts. The default
  // profile holds just a sender and one recipient, so a test spells out only what it is about.
  static karvo::Result<Plan> plan(
      const std::vector<std::string>& files, const char* options = "{}",
      const char* profile = R"({"from": "r@example.com", "to": "a@example.com"})") {
    Delivery delivery{{}, Json::parse(profile), Json::parse(options)};
    for (const std::string& path : files) delivery.files.push_back({path, std::nullopt});
    return Plan::create(delivery);
  }

  karvo::TempDir folder_ = *karvo::TempDir::create();
};

// Names in the subject and body are the last part of each path, in delivery order: `sub/b.csv`
// shows up as `b.csv`.
TEST_F(PlanCreate, DefaultSubjectAndBodyNameTheAttachments) {
  const auto made = plan({file("a.csv", 0, "x\n"), file("sub/b.csv", 0, "y\n")});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->subject, "Report: a.csv, b.csv");
  EXPECT_EQ(made->body, "Attached: a.csv, b.csv\n");
  ASSERT_EQ(made->attachments.size(), 2u);
  EXPECT_EQ(made->attachments[0].name, "a.csv");
  EXPECT_EQ(made->attachments[0].bytes, "x\n");
  EXPECT_EQ(made->attachments[1].bytes, "y\n");

  // No files is not an error; the default texts then simply end after their prefix.
  const auto none = plan({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->subject, "Report: ");
  EXPECT_EQ(none->body, "Attached: \n");

  // An empty subject counts as given and isn't replaced by the default, and the blanks around the
  // body stay.
  const auto given = plan({file("a.csv", 0, "x")}, R"({"subject": "", "body": " Q2 "})");
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->subject, "");
  EXPECT_EQ(given->body, " Q2 ");
}

// The given name also decides the content type: the file on disk ends in `.tmp`, yet the
// attachment is typed as a spreadsheet.
TEST_F(PlanCreate, AttachmentNameNamesASingleFile) {
  const std::string tmp = file("report.tmp", 0, "1");
  const auto made = plan({tmp}, R"({"attachment_name": "sales.xlsx"})");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->attachments.at(0).name, "sales.xlsx");
  EXPECT_EQ(karvo_email::content_type(made->attachments[0].name),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // One name can't serve two files, so the plan fails instead of naming both alike.
  EXPECT_EQ(plan({tmp, file("b.csv", 1)}, R"({"attachment_name": "sales.xlsx"})").error(),
            "`attachment_name` needs a single file, but this output has 2");
}

// The bytes FF and FE can't occur in UTF-8, and the name ends up in mail text, so U+FFFD has to
// stand in for them.
TEST_F(PlanCreate, NamesWithInvalidUtf8AreReplaced) {
  const auto made = plan({file("r\xff\xfe.csv", 0, "1")});
  ASSERT_TRUE(made) << made.error();
  // Together the two checks accept one replacement character for the pair of bytes or one for
  // each, but no raw byte next to `r` or `.csv`.
  EXPECT_TRUE(made->attachments.at(0).name.starts_with("r\xef\xbf\xbd"))
      << made->attachments[0].name;
  EXPECT_TRUE(made->attachments[0].name.ends_with("\xef\xbf\xbd.csv")) << made->attachments[0].name;
}

// The limit is strict: exactly 20 MB passes the default, and even zero bytes are over a limit of
// -1 but not over 0. The total is shown with one decimal and the limit as it was written, so 15 MB
// against 14.25 reads `15.0` and `14.25`.
TEST_F(PlanCreate, SizeLimitIsTestedBeforeAnyFileIsRead) {
  const std::string big = file("big.csv", 15 * kMb);
  const std::string more = file("more.csv", 6 * kMb);
  const std::string exact = file("exact.csv", 20 * kMb);
  const std::string two_mb = file("two.csv", 2 * kMb);
  const std::string limit_message =
      "attachments total {} MB, over the {} MB limit (`max_attachment_mb`); nothing was sent "
      "\u2014 deliver the "
      "file somewhere else and send a link instead, or raise the limit if your mail server allows "
      "it";
  // Fills the two placeholders in order on a copy: once the first `{}` is replaced by the total,
  // the next search finds the one for the limit.
  const auto over = [&](const char* total, const char* limit) {
    std::string text = limit_message;
    text.replace(text.find("{}"), 2, total);
    text.replace(text.find("{}"), 2, limit);
    return text;
  };
  // An unreadable file after an oversized total: the limit speaks first, so no file was opened.
  const std::string locked = file("locked.csv", 1);
  fs::permissions(locked, fs::perms::none);
  const bool can_open_anyway = ::access(locked.c_str(), R_OK) == 0;  // root reads anything
  // A limit may be a JSON number or a text that is wholly a finite number. `nan`, `inf`, `1e999`
  // (beyond a double) and ` 2` with its blank are refused. Texts are quoted in backticks in the
  // message, other kinds appear as JSON.
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* profile_limit;
    std::optional<std::string> error;
  } cases[] = {
      {"21 MB over the default", {big, more, locked}, nullptr, over("21.0", "20")},
      {"exactly the default", {exact}, nullptr, std::nullopt},
      {"text limit", {two_mb}, R"("2.5")", std::nullopt},
      {"fraction limit", {big}, "14.25", over("15.0", "14.25")},
      {"negative limit, no files", {}, "-1", over("0.0", "-1")},
      {"zero limit, no files", {}, "0", std::nullopt},
      {"a word", {}, R"("big")", "`max_attachment_mb` must be a number, got `big`"},
      {"nan", {}, R"("nan")", "`max_attachment_mb` must be a number, got `nan`"},
      {"inf", {}, R"("inf")", "`max_attachment_mb` must be a number, got `inf`"},
      {"overflowing", {}, R"("1e999")", "`max_attachment_mb` must be a number, got `1e999`"},
      {"blank around", {}, R"(" 2")", "`max_attachment_mb` must be a number, got ` 2`"},
      {"boolean", {}, "true", "`max_attachment_mb` must be a number, got true"},
      {"list", {}, "[20]", "`max_attachment_mb` must be a number, got [20]"},
      {"missing file",
       {(folder_.path() / "gone.csv").string()},
       nullptr,
       "can't read " + (folder_.path() / "gone.csv").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the locked case has three files, which is how it is picked out here. If the locked file
    // can be read, the case can't show that nothing was opened. Another row with three files would
    // be skipped as well.
    if (can_open_anyway && c.files.size() == 3) continue;
    // The object is left open so the limit can be added as raw JSON; that is why text limits in
    // the table carry their own quotes.
    std::string profile = R"({"from": "r@example.com", "to": "a@example.com")";
    if (c.profile_limit != nullptr) {
      profile += std::string(R"(, "max_attachment_mb": )") + c.profile_limit;
    }
    profile += "}";
    const auto made = plan(c.files, "{}", profile.c_str());
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), *c.error);
    } else {
      EXPECT_TRUE(made) << made.error();
    }
  }
}

// A value of another kind is never turned into text, and `false` doesn't count as absent. The plan
// has no files, so these errors don't depend on any attachment.
TEST_F(PlanCreate, OptionsOfTheWrongKindFail) {
  EXPECT_EQ(plan({}, R"({"subject": 5})").error(),
            "email option `subject` must be a string, got 5");
  EXPECT_EQ(plan({}, R"({"body": [1]})").error(), "email option `body` must be a string, got [1]");
  EXPECT_EQ(plan({}, R"({"attachment_name": false})").error(),
            "email option `attachment_name` must be a string, got false");
}

// Only the part after the last dot counts: `a.csv.gz` is judged by `gz`, which isn't known, and
// gets the general type, as do a name without a dot and one ending in a dot.
TEST(ContentType, FollowsTheExtensionInAnyCase) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"data.CSV", "text/csv"},
      {"a.txt", "text/plain"},
      {"a.Dat", "text/plain"},
      {"a.tsv", "text/plain"},
      {"a.json", "application/json"},
      {"a.parquet", "application/vnd.apache.parquet"},
      {"notes", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.csv.gz", "application/octet-stream"},
      {"a.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(karvo_email::content_type(c.name), c.type);
  }
}

// The default port follows the mode: 587, 465 or 25. A null port counts as absent, `+0` is read as
// 0, and a `tls` that is empty or no string falls back to StartTls. For the certificate switch
// `yes` and true count, but `True` doesn't.
TEST(SmtpFrom, ReadsModesPortsAndCredentials) {
  using karvo_email::TlsMode;
  const struct {
    const char* connection;
    TlsMode mode;
    std::uint16_t port;
    bool accept_invalid;
    bool authenticates;
  } cases[] = {
      {R"({"host": "h"})", TlsMode::StartTls, 587, false, false},
      {R"({"host": "h", "tls": ""})", TlsMode::StartTls, 587, false, false},
      {R"({"host": "h", "tls": 1})", TlsMode::StartTls, 587, false, false},
      {R"({"host": "h", "tls": "implicit"})", TlsMode::Implicit, 465, false, false},
      {R"({"host": "h", "tls": "none", "port": null})", TlsMode::None, 25, false, false},
      {R"({"host": "h", "port": 2525})", TlsMode::StartTls, 2525, false, false},
      {R"({"host": "h", "port": "2525"})", TlsMode::StartTls, 2525, false, false},
      {R"({"host": "h", "port": "+0"})", TlsMode::StartTls, 0, false, false},
      {R"({"host": "h", "port": 65535})", TlsMode::StartTls, 65535, false, false},
      {R"({"host": "h", "tls_accept_invalid_certs": "yes"})", TlsMode::StartTls, 587, true, false},
      {R"({"host": "h", "tls_accept_invalid_certs": true})", TlsMode::StartTls, 587, true, false},
      {R"({"host": "h", "tls_accept_invalid_certs": "True"})", TlsMode::StartTls, 587, false,
       false},
      {R"({"host": "h", "username": "u", "password": "p"})", TlsMode::StartTls, 587, false, true},
      {R"({"host": "h", "username": "", "password": ""})", TlsMode::StartTls, 587, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const auto smtp = karvo_email::Smtp::from(Json::parse(c.connection));
    ASSERT_TRUE(smtp) << smtp.error();
    EXPECT_EQ(smtp->tls, c.mode);
    EXPECT_EQ(smtp->port, c.port);
    EXPECT_EQ(smtp->accept_invalid_certs, c.accept_invalid);
    EXPECT_EQ(smtp->credentials.has_value(), c.authenticates);
    EXPECT_EQ(smtp->server(), "h:" + std::to_string(c.port));
  }
}

// A JSON number outside 0 to 65535 or with a fraction `must be a port number`, while a bad text is
// quoted back and other kinds are just called no number. The message about a lone password doesn't
// show its value.
TEST(SmtpFrom, RefusesBadSettingsWithoutConnecting) {
  const struct {
    const char* connection;
    const char* error;
  } cases[] = {
      {R"({})", "the profile output needs a `host` field"},
      {R"({"host": ""})", "the profile output needs a `host` field"},
      {R"({"host": "h", "tls": "STARTTLS"})",
       "`tls` must be starttls, implicit or none, got `STARTTLS`"},
      {R"({"host": "h", "tls": "ssl"})", "`tls` must be starttls, implicit or none, got `ssl`"},
      {R"({"host": "h", "port": 70000})", "`port` must be a port number"},
      {R"({"host": "h", "port": -1})", "`port` must be a port number"},
      {R"({"host": "h", "port": 25.5})", "`port` must be a port number"},
      {R"({"host": "h", "port": "25 "})", "`port` must be a number, got `25 `"},
      {R"({"host": "h", "port": "-25"})", "`port` must be a number, got `-25`"},
      {R"({"host": "h", "port": "65536"})", "`port` must be a number, got `65536`"},
      {R"({"host": "h", "port": ""})", "`port` must be a number, got ``"},
      {R"({"host": "h", "port": [25]})", "`port` must be a number"},
      {R"({"host": "h", "port": true})", "`port` must be a number"},
      {R"({"host": "h", "username": "u"})", "`username` is set but `password` isn't"},
      {R"({"host": "h", "password": "secret"})", "`password` is set but `username` isn't"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const auto smtp = karvo_email::Smtp::from(Json::parse(c.connection));
    ASSERT_FALSE(smtp);
    EXPECT_EQ(smtp.error(), c.error);
  }
}

// Plain text passes unchanged; each text in the table must come out as base64 encoded words. A raw
// line break would otherwise start a header of its own, and a text that already looks encoded
// would be decoded by the reader.
TEST(HeaderText, EncodesWhatCouldBreakAHeaderLine) {
  EXPECT_EQ(karvo_email::header_text("Monthly sales"), "Monthly sales");
  EXPECT_EQ(karvo_email::header_text(""), "");
  const struct {
    const char* name;
    std::string text;
  } encoded[] = {
      {"line break", "Q2\r\nBcc: evil@example.com"},
      {"non-ASCII", "Ums\u00e4tze"},
      {"looks encoded", "=?utf-8?q?x?="},
      {"trailing blank", "Report: "},
      {"long", std::string(1000, 'x')},
  };
  for (const auto& c : encoded) {
    SCOPED_TRACE(c.name);
    const std::string header = karvo_email::header_text(c.text);
    EXPECT_TRUE(header.starts_with("=?utf-8?b?")) << header;
    // Folded lines only: every line break is followed by a blank.
    for (std::size_t at = header.find('\n'); at != std::string::npos;
         at = header.find('\n', at + 1)) {
      EXPECT_EQ(header[at - 1], '\r');
      // `at` throws if the header ends in a line break, so that fails the test too instead of
      // reading past the end.
      EXPECT_EQ(header.at(at + 1), ' ');
    }
  }
}

// A plain name stands as it is, one with a comma or quotes is put in quotes with inner quotes
// escaped, and a non-ASCII one is encoded. The comma matters because it separates mailboxes in a
// header. An encoded name isn't quoted as well.
TEST(HeaderMailbox, QuotesOrEncodesDisplayNames) {
  using karvo_email::Mailbox;
  EXPECT_EQ(karvo_email::header_mailbox(Mailbox{std::nullopt, "a@b.c"}), "a@b.c");
  EXPECT_EQ(karvo_email::header_mailbox(Mailbox{"Ops Team", "a@b.c"}), "Ops Team <a@b.c>");
  EXPECT_EQ(karvo_email::header_mailbox(Mailbox{"Last, First", "a@b.c"}),
            "\"Last, First\" <a@b.c>");
  EXPECT_EQ(karvo_email::header_mailbox(Mailbox{"Say \"hi\"", "a@b.c"}),
            "\"Say \\\"hi\\\"\" <a@b.c>");
  EXPECT_EQ(karvo_email::header_mailbox(Mailbox{"J\u00f6rg", "a@b.c"}),
            "=?utf-8?b?SsO2cmc=?= <a@b.c>");
}

// System time counts in UTC, hence the fixed `+0000`; hours, minutes and seconds keep their
// leading zeros.
TEST(DateText, IsTheInternetMessageForm) {
  const auto moment = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                      std::chrono::hours{9} + std::chrono::minutes{5} + std::chrono::seconds{7};
  EXPECT_EQ(karvo_email::date_text(moment), "Fri, 18 Dec 2026 09:05:07 +0000");
}

}  // namespace
