// The gcs plugin's upload and tokens against the loopback stand-in: chunk
// ranges, names, refusals, the token's travel, and every credential source.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_fixture.h"
#include "karvo-base/atomic_file.h"
#include "karvo-base/read_file.h"
#include "tests/support/paths.h"
#include "plugins/object_store/gcs.h"
#include "plugins/object_store/gcs_upload.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class Gcs : public karvo::test::CloudFixture {
 protected:
  std::string service_account(const std::string& email = "uploader@example.iam.gserviceaccount.com") const {
    return nlohmann::json{{"type", "service_account"},
                          {"client_email", email},
                          {"private_key", private_key()},
                          {"private_key_id", "k1"},
                          {"token_uri", base() + "/token"}}
        .dump();
  }
  GcsTarget target(const std::string& key, const std::string& bucket = "b") const {
    GcsTarget made;
    made.path = ObjectPath{bucket, key, fmt::format("gs://{}/{}", bucket, key)};
    made.endpoint = base();
    made.service_account_key = service_account();
    return made;
  }
  karvo::Result<void> upload(const GcsTarget& made, const std::string& local, Environment env = {}) const {
    // No test may reach a metadata address: without a loopback one the look-up is off.
    if (!env.contains("GCE_METADATA_HOST")) env["NO_GCE_CHECK"] = "true";
    return gcs_upload(made, local, make_context(std::move(env)));
  }
  /// The requests recorded since `from`, as "METHOD path" lines or one header's values.
  std::vector<nlohmann::json> requests_since(std::size_t from) const {
    // `from` is the log's size noted before the upload. The log must only have grown since then,
    // and the counts and positions the tests expect need the reads of `/_log` to stay out of it.
    const auto all = log();
    return std::vector<nlohmann::json>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
};

TEST_F(Gcs, SendsChunksWithExactRanges) {
  const struct {
    const char* name;
    std::size_t size;
    // The Content-Range of each PUT, in order. Range ends are inclusive and a chunk is 8 MiB, or
    // 8388608 bytes, so the first ends at 8388607 and one byte more makes a second chunk
    // `8388608-8388608`. An empty file still takes one PUT, with `*` as there is no byte to name,
    // and 16 MiB ends with its second chunk, without an empty PUT after it.
    std::vector<std::string> ranges;
  } cases[] = {
      {"empty", 0, {"bytes */0"}},
      {"small", 5, {"bytes 0-4/5"}},
      {"one byte past a chunk", 8 * kMiB + 1, {"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}},
      {"two whole chunks", 16 * kMiB, {"bytes 0-8388607/16777216", "bytes 8388608-16777215/16777216"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server, whose log goes on growing, so each case looks only at what came
    // after this point.
    const std::size_t before = log().size();
    const std::string local = write_sized(c.name, c.size);
    auto uploaded = upload(target(c.name), local);
    ASSERT_TRUE(uploaded) << uploaded.error();
    const auto requests = requests_since(before);
    // Two requests come before the chunks: the one for the token and the POST that opens the
    // session. The count is asserted because the lines below index into the list.
    ASSERT_EQ(requests.size(), c.ranges.size() + 2);
    EXPECT_EQ(requests[0]["path"], "/token");
    EXPECT_EQ(requests[1]["method"], "POST");
    // The session request announces the file's size but carries none of its bytes; its body is an
    // empty JSON object and the object's name travels in the query.
    EXPECT_EQ(requests[1]["headers"]["X-Upload-Content-Length"], std::to_string(c.size));
    EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(requests[1]["body"], "{}");
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(requests[i + 2]["method"], "PUT");
      EXPECT_EQ(requests[i + 2]["headers"]["Content-Range"], c.ranges[i]);
    }
    EXPECT_EQ(object(std::string("b/") + c.name), karvo::read_file(local).value_or("?"));
  }
}

TEST_F(Gcs, EncodesBucketAndKeyWholeAndDropsTrailingSlashes) {
  GcsTarget made = target("reports/q1 +\xC3\xA9~.csv", "my.bucket");
  // Two slashes too many at the end of the endpoint; the path expected below still begins with a
  // single one.
  made.endpoint = base() + "//";
  const std::size_t before = log().size();
  auto uploaded = upload(made, write("q1.csv", "a,b\n"));
  ASSERT_TRUE(uploaded) << uploaded.error();
  // Entry 0 is the token request, entry 1 the session's POST. The slash inside the key becomes
  // %2F, the space %20, the plus sign %2B and the accented letter's two bytes %C3%A9, while the
  // dot and the tilde stay as they are.
  EXPECT_EQ(requests_since(before)[1]["path"],
            "/upload/storage/v1/b/my.bucket/o?uploadType=resumable&name=reports%2Fq1%20%2B%C3%A9~.csv");
  // Decoding gives back the exact key, so the slash is part of the object's name again.
  EXPECT_EQ(object("my.bucket/reports/q1 +\xC3\xA9~.csv"), "a,b\n");
}

TEST_F(Gcs, ReportsRefusalsWithStatusAndTheStartOfTheBody) {
  // Longer than what an error message quotes: of these 1000 characters the first case expects just
  // 300.
  const std::string long_body(1000, 'x');
  const struct {
    const char* name;
    nlohmann::json script;
    // Three bytes are enough where the session or the first chunk fails. Exactly 8 MiB makes one
    // full chunk that is also the last, so a 308 in reply to it is an error and not a request to
    // go on.
    std::size_t size;
    // A Location that is absent or holds non-ASCII bytes counts as no session at all, while a
    // readable one with another scheme gets a message of its own.
    std::string expected;
  } cases[] = {
      {"session refused", {{"post", {{"status", 403}, {"body", long_body}}}}, 3,
       "upload to gs://b/k failed: HTTP 403 Forbidden: " + std::string(300, 'x')},
      {"session without Location", {{"post", {{"status", 200}}}}, 3,
       "upload to gs://b/k failed: the server didn't start an upload session"},
      {"Location not printable", {{"post", {{"status", 201}, {"location", "http://127.0.0.1/\xC3\xA9"}}}}, 3,
       "upload to gs://b/k failed: the server didn't start an upload session"},
      {"Location not http", {{"post", {{"status", 200}, {"location", "ftp://127.0.0.1/s"}}}}, 3,
       "upload to gs://b/k failed: the server's upload session address isn't an http or https address"},
      {"chunk refused", {{"puts", {{{"status", 503}, {"body", "try later"}}}}}, 3,
       "upload to gs://b/k failed: HTTP 503: try later"},
      {"308 after the last byte", {{"puts", {{{"status", 308}}}}}, 8 * kMiB,
       "upload to gs://b/k failed: HTTP 308: "},
      {"session hung up", {{"post", {{"close", true}}}}, 3,
       "upload to gs://b/k failed: Empty reply from server"},
      {"chunk hung up", {{"puts", {{{"status", 308}}, {{"close", true}}}}}, 9 * kMiB,
       "upload to gs://b/k failed: Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the upload, as it sets the answers that upload will meet.
    call("POST", "/_script", c.script.dump());
    auto uploaded = upload(target("k"), write_sized("k", c.size));
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), c.expected);
    // Clears the script so that its answers don't reach the next case. When an assertion above
    // leaves the test early this is skipped, which does no harm, since the next test starts its
    // own server.
    call("POST", "/_script", R"({"post": null, "puts": []})");
  }
}

TEST_F(Gcs, ReportsAnUnreachableServiceWithTheTransportsReason) {
  GcsTarget made = target("k");
  // Port 9 (discard) has no listener on loopback here; the key's token endpoint is still the stand-in.
  made.endpoint = "http://127.0.0.1:9";
  auto uploaded = upload(made, write("f", "x"));
  ASSERT_FALSE(uploaded);
  // Only the start is compared; how the transport's message goes on after the port is left open.
  EXPECT_TRUE(uploaded.error().starts_with("upload to gs://b/k failed: Failed to connect to 127.0.0.1 port 9 "))
      << uploaded.error();
}

TEST_F(Gcs, SendsTheTokenOnlyToTheBaseAddressOrigin) {
  for (const char* port : {"same", "other"}) {
    SCOPED_TRACE(port);
    // Decides where the session's address leads: to the port the upload began on, or to another
    // one, which makes it a different origin.
    call("POST", "/_script", nlohmann::json{{"session_port", port}}.dump());
    const std::size_t before = log().size();
    auto uploaded = upload(target(std::string("k-") + port), write("k", "bytes"));
    ASSERT_TRUE(uploaded) << uploaded.error();
    const auto requests = requests_since(before);
    // The token request, the session's POST and one PUT, as five bytes fit in a single chunk. The
    // count is the same for both ports, so requests to the other port are logged as well.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["headers"].value("Authorization", ""), "Bearer ya29.mock-token");
    // The session's POST carries the token in both cases, but the PUT only when the session stayed
    // on the same origin. The upload succeeds either way, so leaving the token out isn't an error.
    EXPECT_EQ(requests[2]["headers"].contains("Authorization"), std::string(port) == "same");
  }
}

TEST_F(Gcs, FailsBeforeSendingWhenTheFileOrTheKeyIsMissing) {
  GcsTarget missing_key = target("k");
  // The inline key from target() has to go, so that the key file's path is what the upload uses.
  missing_key.service_account_key.reset();
  missing_key.service_account_key_path = path("nope.json").string();
  GcsTarget junk_key = target("k");
  // Cut off in the middle of the private key. The expected message is compared whole, so it can't
  // quote any of the key's text.
  junk_key.service_account_key = "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN";
  GcsTarget untyped = target("k");
  untyped.service_account_key = R"({"client_email": "a@b"})";
  GcsTarget external = target("k");
  external.service_account_key = R"({"type": "external_account"})";
  GcsTarget no_email = target("k");
  // The private key `x` is no PEM key either, yet the complaint is about the email: absent members
  // are noticed before the key is used to sign.
  no_email.service_account_key = R"({"type": "service_account", "private_key": "x"})";
  const struct {
    const char* name;
    GcsTarget made;
    std::string local;
    std::string expected;
  } cases[] = {
      {"no local file", target("k"), path("absent.csv").string(),
       fmt::format("can't read {}: No such file or directory", path("absent.csv").string())},
      {"no key file", missing_key, write("f", "x"),
       fmt::format("can't read the service-account key file `{}`: No such file or directory",
                   path("nope.json").string())},
      {"key not JSON", junk_key, write("f", "x"), "`service_account_key` isn't JSON"},
      {"key without type", untyped, write("f", "x"), "`service_account_key` has no `type`"},
      {"key of another type", external, write("f", "x"),
       "`service_account_key` is of type `external_account`; only service_account and authorized_user keys "
       "are supported"},
      {"key without email", no_email, write("f", "x"), "`service_account_key` has no `client_email`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log().size();
    auto uploaded = upload(c.made, c.local);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), c.expected);
    // A missing local file is noticed after the token, but before any upload request.
    for (const auto& request : requests_since(before)) EXPECT_EQ(request["path"], "/token");
  }
}

TEST_F(Gcs, ReportsTokenFailuresAsCredentialErrors) {
  // A sound private key of the wrong kind: it is elliptic-curve, so the failure has to come from
  // the signing step, which needs RSA.
  const auto made = karvo::test::run_command(fmt::format(
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out {} 2>/dev/null", path("ec.pem").string()));
  ASSERT_EQ(made.status, 0);
  GcsTarget stranger = target("k");
  stranger.service_account_key = service_account("stranger@example.iam.gserviceaccount.com");
  GcsTarget elliptic = target("k");
  // Starts from the working key and replaces only `private_key`, so nothing else in it can cause
  // the failure.
  auto ec_key = nlohmann::json::parse(service_account());
  ec_key["private_key"] = karvo::read_file(path("ec.pem")).value_or("");
  elliptic.service_account_key = ec_key.dump();
  const struct {
    const char* name;
    GcsTarget made;
    std::string expected;
  } cases[] = {
      {"refused by the endpoint", stranger,
       fmt::format("GCS credentials: the token endpoint {}/token refused: HTTP 400 Bad Request: "
                   "{{\"error\": \"invalid_scope\"}}",
                   base())},
      {"key that can't sign", elliptic, "GCS credentials: the service-account key can't sign: the private key isn't an RSA key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix `GCS credentials:` in the expected messages sets these apart from upload
    // failures, which begin with `upload to`.
    auto uploaded = upload(c.made, write("f", "x"));
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), c.expected);
  }
}

TEST_F(Gcs, FindsApplicationDefaultCredentials) {
  // A key of type `authorized_user`, which has a refresh token in place of a private key. The file
  // in gcloud's folder below is a service-account key, so both supported types are read through
  // this search.
  const std::string user_key =
      nlohmann::json{{"type", "authorized_user"}, {"client_id", "c1"}, {"client_secret", "s3cret"},
                     {"refresh_token", "r1"}, {"token_uri", base() + "/token"}}
          .dump();
  std::filesystem::create_directories(path("home/.config/gcloud"));
  write("home/.config/gcloud/application_default_credentials.json", service_account());
  const std::string metadata_host = base().substr(std::string("http://").size());
  const struct {
    const char* name;
    Environment env;
    // The path of the first request tells which source was used: both kinds of key file ask their
    // `token_uri`, while the metadata server has a path of its own.
    const char* token_path;
  } cases[] = {
      {"GOOGLE_APPLICATION_CREDENTIALS", {{"GOOGLE_APPLICATION_CREDENTIALS", write("user.json", user_key)}}, "/token"},
      {"gcloud's file", {{"HOME", path("home").string()}}, "/token"},
      {"metadata server", {{"HOME", path("nohome").string()}, {"GCE_METADATA_HOST", metadata_host}},
       "/computeMetadata/v1/instance/service-accounts/default/token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GcsTarget made = target(c.name);
    // Without an inline key or a key path the upload has to search the environment it is given.
    made.service_account_key.reset();
    const std::size_t before = log().size();
    auto uploaded = upload(made, write("f", "x"), c.env);
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(requests_since(before)[0]["path"], c.token_path);
  }
  GcsTarget made = target("k");
  made.service_account_key.reset();
  // No source is left: the variable isn't set, the folder `nohome` is never created, and upload()
  // turns the metadata look-up off because no host is named. The error gives the reason for each
  // of the three, in that order.
  auto none = upload(made, write("f", "x"), {{"HOME", path("nohome").string()}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), fmt::format("GCS credentials: no application default credentials "
                                      "(GOOGLE_APPLICATION_CREDENTIALS is not set, `{}` doesn't exist, "
                                      "NO_GCE_CHECK is set)",
                                      path("nohome/.config/gcloud/application_default_credentials.json").string()));
}

// Needs no server or fixture, as it only works out an address and sends nothing.
TEST(GcsBaseAddress, TakesEndpointThenKeyFileThenThePublicAddress) {
  auto dir = karvo::TempDir::create("karvo-gcs-base-");
  ASSERT_TRUE(dir);
  // Writes a key file and returns its path, so that a case can name its content in place. Each
  // case uses a file name of its own, because all the files are written before the loop starts.
  const auto key = [&](const std::string& name, const std::string& text) {
    EXPECT_TRUE(karvo::write_file_atomically(dir->path() / name, text));
    return (dir->path() / name).string();
  };
  const struct {
    const char* name;
    std::optional<std::string> endpoint;
    std::optional<std::string> key_path;
    std::string expected;
  } cases[] = {
      {"endpoint with slashes", "http://127.0.0.1:9/x///", key("k1", R"({"gcs_base_url": "http://other"})"),
       "http://127.0.0.1:9/x"},
      {"key file member", std::nullopt, key("k2", R"({"gcs_base_url": "http://127.0.0.1:8/"})"),
       "http://127.0.0.1:8"},
      {"member of a number", std::nullopt, key("k3", R"({"gcs_base_url": 42})"), kGcsPublicBase},
      {"key file not JSON", std::nullopt, key("k4", "not json"), kGcsPublicBase},
      {"no key file", std::nullopt, (dir->path() / "absent").string(), kGcsPublicBase},
      {"nothing", std::nullopt, std::nullopt, kGcsPublicBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gcs_base_address(c.endpoint, c.key_path), c.expected);
  }
}

}  // namespace
}  // namespace karvo_plugin_object_store
