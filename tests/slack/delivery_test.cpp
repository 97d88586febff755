// Deliveries through `Slack` in-process against mock_slack.py: what is sent
// to which address, in which order, and every message a delivery can end with.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "karvo-base/temp_dir.h"
#include "plugins/slack/slack.h"
#include "tests/slack/slack_mock.h"

namespace {

namespace fs = std::filesystem;
using karvo_slack::Json;

constexpr const char* kToken = "xoxb-not-a-real-token";
using Form = std::vector<std::pair<std::string, std::string>>;

class SlackDelivery : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  /// A fresh mock: reply counters start again and nothing is recorded.
  void restart() {
    mock_.reset();
    mock_ = std::make_unique<karvo::test::SlackMock>();
    ASSERT_TRUE(mock_->started());
  }

  void script(const std::string& json) const { mock_->script(json); }
  std::vector<karvo::test::SlackRequest> requests() const { return mock_->requests(); }
  std::vector<std::string> methods() const { return mock_->methods(); }

  std::string file(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_.path() / "files" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  karvo::Result<std::string> deliver(const Json& options,
                                     const std::vector<std::string>& files = {},
                                     Json connection = Json::object()) {
    if (!connection.contains("token")) connection["token"] = kToken;
    if (!connection.contains("api_url")) connection["api_url"] = mock_->base() + "/api";
    karvo_protocol::plugin::Delivery delivery{{}, connection, options};
    for (const std::string& path : files) delivery.files.push_back({path, std::nullopt});
    karvo_slack::Environment environment;
    environment.log = [this](std::string_view line) { logs_.emplace_back(line); };
    environment.sleep = [this](std::chrono::seconds wait) { sleeps_.push_back(wait.count()); };
    karvo_slack::Slack slack(std::move(environment));
    auto result = slack.deliver_files(delivery);
    const std::string& text = result ? *result : result.error();
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    return result;
  }

  karvo::TempDir folder_ = *karvo::TempDir::create();
  std::unique_ptr<karvo::test::SlackMock> mock_;
  std::vector<std::string> logs_;
  std::vector<long> sleeps_;
};

TEST_F(SlackDelivery, SharesEveryFileInOneMessageToAChannelId) {
  const std::string a = file("a.csv", "x,y\r\n1,2\r\n");
  const std::string b = file("b.csv", std::string("\0\xff", 2));
  const auto location =
      deliver(Json::parse(R"({"channel":" C0ABC ","message":"Monthly numbers"})"), {a, b});
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(*location, "slack C0ABC: https://files.example/F1, https://files.example/F2");
  const auto sent = requests();
  ASSERT_EQ(methods(), (std::vector<std::string>{"files.getUploadURLExternal", "upload",
                                                 "files.getUploadURLExternal", "upload",
                                                 "files.completeUploadExternal"}));
  EXPECT_EQ(sent[0].form, (Form{{"filename", "a.csv"}, {"length", "10"}}));
  EXPECT_EQ(sent[2].form, (Form{{"filename", "b.csv"}, {"length", "2"}}));
  EXPECT_EQ(sent[1].path, "/upload/F1");
  EXPECT_EQ(sent[1].body, "x,y\r\n1,2\r\n");
  EXPECT_EQ(sent[3].body, std::string("\0\xff", 2));
  EXPECT_EQ(sent[4].form,
            (Form{{"files", R"([{"id":"F1","title":"a.csv"},{"id":"F2","title":"b.csv"}])"},
                  {"channel_id", "C0ABC"},
                  {"initial_comment", "Monthly numbers"}}));
  for (const auto& request : sent) {
    SCOPED_TRACE(request.path);
    if (request.method == "upload") {
      EXPECT_FALSE(request.headers.contains("Authorization"));
      EXPECT_EQ(request.headers["Content-Type"], "application/octet-stream");
    } else {
      EXPECT_EQ(request.headers["Authorization"], std::string("Bearer ") + kToken);
      EXPECT_EQ(request.headers["Content-Type"], "application/x-www-form-urlencoded");
    }
  }
}

TEST_F(SlackDelivery, LooksANameUpAcrossPagesWithTheirCursors) {
  script(R"({"conversations.list": [
    {"json": {"ok": true, "channels": [{"name": "general", "id": "C1"}], "response_metadata": {"next_cursor": "p2"}}},
    {"json": {"ok": true, "channels": [{"name": "reports", "id": 5}, {"name": "reports", "id": "C7"}],
              "response_metadata": {"next_cursor": "p3"}}},
    {"json": {"ok": true, "channels": [{"name": "Reports", "id": "C8"}, {"name": "reports", "id": "C9"}]}}]})");
  const auto location = deliver(Json::parse(R"({"channel":"#reports"})"), {file("r.csv", "1")});
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(*location, "slack #reports (C9): https://files.example/F1");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> first = {
      {"types", "public_channel,private_channel"}, {"exclude_archived", "true"}, {"limit", "1000"}};
  EXPECT_EQ(sent[0].form, first);
  auto second = first;
  second.emplace_back("cursor", "p2");
  EXPECT_EQ(sent[1].form, second);
  EXPECT_EQ(sent[2].param("cursor"), "p3");
  EXPECT_EQ(sent[5].param("channel_id"), "C9");
}

TEST_F(SlackDelivery, ProfileChannelIsTheFallbackTarget) {
  script(
      R"({"conversations.list": [{"json": {"ok": true, "channels": [{"name": "general", "id": "CG"}]}}]})");
  const auto location = deliver(Json::object(), {}, Json::parse(R"({"channel":" #general "})"));
  ASSERT_TRUE(location) << location.error();
  // Without files the share still happens, and its reply decides.
  EXPECT_EQ(*location, "slack #general (CG)");
  EXPECT_EQ(requests().back().param("files"), "[]");
  EXPECT_FALSE(requests().back().has_param("initial_comment"));
}

TEST_F(SlackDelivery, DirectMessageIsOpenedAndProbedBeforeAnyUpload) {
  const auto location = deliver(Json::parse(R"({"user":"U1","message":""})"), {file("r.csv", "1")});
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(*location, "slack DM with U1: https://files.example/F1");
  const auto sent = requests();
  ASSERT_EQ(methods(), (std::vector<std::string>{"conversations.open", "chat.postMessage",
                                                 "files.getUploadURLExternal", "upload",
                                                 "files.completeUploadExternal"}));
  EXPECT_EQ(sent[0].form, (Form{{"users", "U1"}}));
  EXPECT_EQ(sent[1].form, (Form{{"channel", "D0DM"}}));
  EXPECT_EQ(sent[4].param("channel_id"), "D0DM");
  EXPECT_EQ(sent[4].param("initial_comment"), "");
}

TEST_F(SlackDelivery, RateLimitIsRetriedOnceAfterItsWait) {
  script(
      R"({"files.getUploadURLExternal": [{"status": 429, "headers": [["Retry-After", "2"]], "body": ""},
                                            {"json": {"ok": true, "upload_url": "{base}/upload/F1", "file_id": "F1"}}]})");
  const auto location = deliver(Json::parse(R"({"channel":"C1"})"), {file("r.csv", "1")});
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(logs_, std::vector<std::string>{
                       "Slack rate-limited files.getUploadURLExternal; retrying in 2s"});
  EXPECT_EQ(sleeps_, std::vector<long>{2});
  EXPECT_EQ(methods().front(), "files.getUploadURLExternal");
  EXPECT_EQ(methods()[1], "files.getUploadURLExternal");
}

TEST_F(SlackDelivery, RateLimitsThatCantBeWaitedOutFail) {
  const struct {
    const char* name;
    const char* headers;
    std::vector<std::string> logs;
    std::vector<long> sleeps;
    std::size_t sent;
    const char* error;
  } cases[] = {
      {"twice",
       R"([["Retry-After", "2"]])",
       {"Slack rate-limited conversations.list; retrying in 2s"},
       {2},
       2,
       "Slack is rate-limiting conversations.list (retry after 2s); try again later"},
      {"61 seconds",
       R"([["Retry-After", "61"]])",
       {},
       {},
       1,
       "Slack is rate-limiting conversations.list (retry after 61s); try again later"},
      {"120 seconds",
       R"([["Retry-After", "120"]])",
       {},
       {},
       1,
       "Slack is rate-limiting conversations.list (retry after 120s); try again later"},
      {"no header",
       "[]",
       {"Slack rate-limited conversations.list; retrying in 1s"},
       {1},
       2,
       "Slack is rate-limiting conversations.list (retry after 1s); try again later"},
      {"a word",
       R"([["Retry-After", "soon"]])",
       {"Slack rate-limited conversations.list; retrying in 1s"},
       {1},
       2,
       "Slack is rate-limiting conversations.list (retry after 1s); try again later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    sleeps_.clear();
    restart();
    script(fmt::format(
        R"({{"conversations.list": [{{"status": 429, "headers": {}, "body": "slow down"}}]}})",
        c.headers));
    const auto result = deliver(Json::parse(R"({"channel":"#x"})"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(logs_, c.logs);
    EXPECT_EQ(sleeps_, c.sleeps);
    EXPECT_EQ(requests().size(), c.sent);
  }
}

TEST_F(SlackDelivery, RepliesThatFailTheDelivery) {
  const struct {
    const char* name;
    const char* options;
    const char* script;
    const char* error;
  } cases[] = {
      {"status", R"({"channel":"C1"})",
       R"({"files.completeUploadExternal": [{"status": 503, "json": {"ok": true}}]})",
       "Slack files.completeUploadExternal returned HTTP 503"},
      {"ok false on the share", R"({"channel":"C1"})",
       R"({"files.completeUploadExternal": [{"json": {"ok": false, "error": "not_in_channel"}}]})",
       "the bot isn't a member of channel C1; invite it there (/invite @your-bot) first"},
      {"missing scope without needed", R"({"channel":"#x"})",
       R"({"conversations.list": [{"json": {"ok": false, "error": "missing_scope"}}]})",
       "the bot token lacks the `?` scope that conversations.list needs; add it in the Slack app's "
       "OAuth settings and "
       "reinstall the app"},
      {"no error member", R"({"channel":"C1"})",
       R"({"files.getUploadURLExternal": [{"json": {"ok": false}}]})",
       "Slack files.getUploadURLExternal failed for channel C1: unknown_error"},
      {"ok is not true", R"({"channel":"C1"})",
       R"({"files.getUploadURLExternal": [{"json": {"ok": "true"}}]})",
       "Slack files.getUploadURLExternal failed for channel C1: unknown_error"},
      {"no upload address", R"({"channel":"C1"})",
       R"({"files.getUploadURLExternal": [{"json": {"ok": true, "file_id": "F1"}}]})",
       "Slack's upload reply had no `upload_url`/`file_id`"},
      {"upload refused", R"({"channel":"C1"})", R"({"upload": [{"status": 500, "body": "no"}]})",
       "uploading r.csv to Slack failed: HTTP 500"},
      {"no channel in the open reply", R"({"user":"U1"})",
       R"({"conversations.open": [{"json": {"ok": true, "channel": {"id": 4}}}]})",
       "Slack's conversations.open reply had no channel ID"},
      {"open refused", R"({"user":"U1"})",
       R"({"conversations.open": [{"json": {"ok": false, "error": "user_not_found"}}]})",
       "Slack can't find user U1"},
      {"messages tab off", R"({"user":"U1"})",
       R"({"chat.postMessage": [{"json": {"ok": false, "error": "messages_tab_disabled"}}]})",
       "the Slack app can't message user U1: turn on App Home > Messages Tab in the app's "
       "settings, then reinstall "
       "the app"},
      {"probe posted", R"({"user":"U1"})", R"({"chat.postMessage": [{"json": {"ok": true}}]})",
       "Slack chat.postMessage failed for user U1: unknown_error"},
      {"name not found", R"({"channel":"#Reports"})",
       R"({"conversations.list": [{"json": {"ok": true, "channels": [{"name": "reports", "id": "C1"}]}}]})",
       "no Slack channel named #Reports is visible to the bot; check the name, invite the bot to a "
       "private channel, "
       "or use the channel ID"},
      {"repeated cursor", R"({"channel":"#nowhere"})",
       R"({"conversations.list": [{"json": {"ok": true, "channels": [], "response_metadata": {"next_cursor": "a"}}},
                                  {"json": {"ok": true, "channels": [], "response_metadata": {"next_cursor": "b"}}},
                                  {"json": {"ok": true, "channels": [], "response_metadata": {"next_cursor": "a"}}}]})",
       "Slack's conversations.list handed out the cursor `a` a second time while looking for "
       "#nowhere; stopped "
       "paging"},
  };
  const std::string path = file("r.csv", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    script(c.script);
    const auto result = deliver(Json::parse(c.options), {path});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(SlackDelivery, BodiesThatArentJsonFailWithTheParsersReason) {
  script(
      R"({"files.completeUploadExternal": [{"body": "<html><body>Bad gateway</body></html>"}]})");
  const auto result = deliver(Json::parse(R"({"channel":"C1"})"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "Slack files.completeUploadExternal returned something that isn't JSON: "))
      << result.error();
  EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
}

TEST_F(SlackDelivery, ALaterUnreadableFileStopsBeforeTheShare) {
  const std::string missing = (folder_.path() / "files" / "gone.csv").string();
  const auto result = deliver(Json::parse(R"({"channel":"C1"})"),
                              {file("a.csv", "1"), missing, file("c.csv", "3")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("can't read {}: No such file or directory", missing));
  EXPECT_EQ(methods(), (std::vector<std::string>{"files.getUploadURLExternal", "upload"}));
}

TEST_F(SlackDelivery, ALaterRefusedUploadStopsBeforeTheShare) {
  script(R"({"upload": [{"body": "OK"}, {"status": 500, "body": "broken"}]})");
  const auto result = deliver(Json::parse(R"({"channel":"C1"})"),
                              {file("a.csv", "1"), file("b.csv", "2"), file("c.csv", "3")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "uploading b.csv to Slack failed: HTTP 500");
  EXPECT_EQ(methods(), (std::vector<std::string>{"files.getUploadURLExternal", "upload",
                                                 "files.getUploadURLExternal", "upload"}));
}

TEST_F(SlackDelivery, OptionAndProfileErrorsSendNothing) {
  const struct {
    const char* options;
    const char* connection;
    const char* error;
  } cases[] = {
      {R"({"channel":5})", "{}", "slack option `channel` must be a string, got 5"},
      {R"({"channel":"C1","user":{"id":"U1"}})", "{}",
       "slack option `user` must be a string, got {\"id\":\"U1\"}"},
      {R"({"channel":"C1","user":"U1"})", "{}",
       "give the slack destination either `channel` or `user`, not both"},
      {R"({"channel":"  "})", R"({"channel":"   "})",
       "the slack destination needs `channel:` (or `user:`), or a default `channel` in the "
       "profile"},
      {R"({"channel":"C1","message":5})", "{}", "slack option `message` must be a string, got 5"},
      {R"({"channel":"C1"})", R"({"token":""})", "the profile output needs a `token` field"},
      {R"({"channel":"C1"})", R"({"token":"xoxb-a\r\nX-Injected: 1"})",
       "the profile's `token` holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto result = deliver(Json::parse(c.options), {}, Json::parse(c.connection));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(SlackDelivery, ApiBaseLosesItsTrailingSlashes) {
  const auto location =
      deliver(Json::parse(R"({"channel":"C1"})"), {}, {{"api_url", mock_->base() + "/api///"}});
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(requests().at(0).path, "/api/files.completeUploadExternal");
}

TEST_F(SlackDelivery, AnUnreachableApiIsATransportError) {
  const auto result =
      deliver(Json::parse(R"({"channel":"C1"})"), {}, {{"api_url", "http://127.0.0.1:9/api"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("can't reach Slack (files.completeUploadExternal): "))
      << result.error();
}

TEST_F(SlackDelivery, UploadAddressesOutsideHttpAreRefused) {
  const fs::path target = folder_.path() / "written.csv";
  script(fmt::format(
      R"({{"files.getUploadURLExternal": [{{"json": {{"ok": true, "upload_url": "file://{}", "file_id": "F1"}}}}]}})",
      target.string()));
  const auto result = deliver(Json::parse(R"({"channel":"C1"})"), {file("r.csv", "1")});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("uploading r.csv to Slack failed: ")) << result.error();
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
