// `karvo run` as users run it, delivering its CSV file through the built
// object-storage plugin: to azurite with a connection string, a SAS token and
// an account key, and to the Cloud Storage stand-in with a key file.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_fixture.h"
#include "karvo-base/temp_dir.h"
#include "tests/cli/program.h"
#include "tests/support/paths.h"
#include "tests/support/services.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::service_var;

// Put before every run, so that it depends neither on the user's home folder nor on a plugin
// registry: the address given is on loopback. The text ends in an assignment without a space, so
// karvo() adds one before whatever follows.
const std::string kOffline = "KARVO_REGISTRY_URL=http://127.0.0.1:9/packages.json HOME=/nonexistent KARVO_PLUGINS_DIR=";
// The csv plugin ends its lines with CR LF by default.
const std::string kCsv = "n\r\n1\r\n2\r\n3\r\n";

// One report over the loopback PostgreSQL, written by the csv plugin and sent
// to the destination profile `store`, whose target the test writes.
class DeliveringProject {
 public:
  // Writes what stays the same between deliveries. The project isn't ready to run until deliver()
  // has added the report's settings and the profiles.
  DeliveringProject() : dir_(*karvo::TempDir::create()) {
    write("karvo_project.yml", "name: delivering\ndefault_profile: wh\n");
    write("dependencies.yml",
          fmt::format("plugins:\n  - name: csv\n    local: {}\n  - name: postgres\n    local: {}\n"
                      "  - name: object_store\n    local: {}\n",
                      KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN, KARVO_OBJECT_STORE_PLUGIN));
    // The order is fixed in the query because the tests compare the delivered file with kCsv byte
    // for byte.
    write("reports/numbers.sql", "select n from generate_series(1, 3) as n order by n\n");
  }

  // Overwrites both files on every call, so one project can deliver to several targets in turn.
  // `target_yaml` is pasted in below `dev:` and has to bring its own indentation of eight spaces
  // and its line ends.
  void deliver(const std::string& path, const std::string& target_yaml) const {
    write("reports/numbers/r.yml",
          fmt::format("queries: [numbers]\noutput:\n  format: csv\n  destination:\n    profile: store\n"
                      "    path: \"{}\"\n",
                      path));
    write("profiles.yml",
          fmt::format("sources:\n  wh:\n    target: dev\n    targets:\n      dev:\n        type: postgres\n"
                      "        host: '{}'\n        port: {}\n        user: '{}'\n        password: '{}'\n"
                      "        database: '{}'\ndestinations:\n  store:\n    target: dev\n    targets:\n      dev:\n{}",
                      service_var("PGHOST"), service_var("PGPORT"), service_var("PGUSER"),
                      service_var("PGPASSWORD"), service_var("PGDATABASE"), target_yaml));
  }
  // Extra assignments in `environment` go between the fixed ones and the command.
  Outcome karvo(const std::string& arguments, const std::string& environment = "") const {
    return karvo::test::run_karvo(arguments, dir_.path(), kOffline + " " + environment);
  }
  void write(const std::string& relative, const std::string& text) const {
    karvo::test::write_text(dir_.path() / relative, text);
  }

 private:
  karvo::TempDir dir_;
};

// Looks at the container through the separate Python client, so the check doesn't rely on the
// plugin that made the upload.
karvo::test::CommandOutput azurite(const std::string& arguments) {
  return karvo::test::run_command(fmt::format("/usr/bin/python3 {} {} devstoreaccount1 {} {}", KARVO_AZURITE_CLIENT,
                                              service_var("AZURITE_BLOB_ENDPOINT"), service_var("AZURITE_KEY"),
                                              arguments));
}

TEST(RunDelivery, DeliversToAzuriteWithEachKindOfCredential) {
  KARVO_REQUIRE_SERVICES();
  const std::string endpoint = service_var("AZURITE_BLOB_ENDPOINT");
  const std::string key = service_var("AZURITE_KEY");
  ASSERT_EQ(azurite("create-container delivered").status, 0);
  const auto sas = azurite("account-sas");
  ASSERT_EQ(sas.status, 0);
  // The first line without its line end; a line break inside the quoted YAML value would change
  // the token.
  const std::string token = sas.out.substr(0, sas.out.find('\n'));
  const struct {
    const char* name;
    std::string path;
    // The first target names the account `someone-else` beside a connection string for the real
    // one. The upload can only be signed correctly if the connection string's account wins.
    std::string target;
    // The key expected in the container, without scheme or container. The last one keeps its
    // doubled slash, so the path must not be tidied on its way through the configuration.
    std::string blob;
  } cases[] = {
      {"connection string", "azure://delivered/cs/numbers.csv",
       fmt::format("        type: azure_blob\n        account_name: someone-else\n        connection_string: "
                   "\"DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey={};BlobEndpoint={};\"\n",
                   key, endpoint),
       "cs/numbers.csv"},
      {"sas token", "/sas/numbers.csv",
       fmt::format("        type: azure_blob\n        account_name: devstoreaccount1\n        container: delivered\n"
                   "        endpoint: {}\n        sas_token: \"?{}\"\n",
                   endpoint, token),
       "sas/numbers.csv"},
      {"account key", "az://delivered/key//numbers.csv",
       fmt::format("        type: azure_blob\n        account_name: devstoreaccount1\n        endpoint: {}\n"
                   "        access_key: \"{}\"\n",
                   endpoint, key),
       "key//numbers.csv"},
  };
  const DeliveringProject project;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.deliver(c.path, c.target);
    const Outcome outcome = project.karvo("run");
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("az://delivered/" + c.blob), std::string::npos) << outcome.out;
    EXPECT_EQ(azurite(fmt::format("get-blob delivered '{}'", c.blob)).out, kCsv);
  }
  // A refusal reaches the run's summary as the Binding's failure.
  project.deliver("az://delivered/bad.csv",
                  fmt::format("        type: azure_blob\n        account_name: devstoreaccount1\n        endpoint: {}\n"
                              "        access_key: \"d3Jvbmcga2V5\"\n",
                              endpoint));
  const Outcome refused = project.karvo("run");
  // A failed delivery must also show in the exit status, so that scripts calling the program
  // notice it.
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("upload to az://delivered/bad.csv failed: HTTP 403 Forbidden: AuthorizationFailure"),
            std::string::npos)
      << refused.out;
}

// Adds nothing to the fixture; it gives the test below a suite name of its own.
class RunDeliveryToGcs : public karvo::test::CloudFixture {};

TEST_F(RunDeliveryToGcs, DeliversWithAServiceAccountKeyFile) {
  KARVO_REQUIRE_SERVICES();
  const std::string key_file = write(
      "key.json", nlohmann::json{{"type", "service_account"},
                                 {"client_email", "uploader@example.iam.gserviceaccount.com"},
                                 {"private_key", private_key()},
                                 {"token_uri", base() + "/token"},
                                 {"gcs_base_url", base() + "/"}}
                      .dump());
  const DeliveringProject project;
  project.deliver("gs://reports/daily/numbers.csv",
                  fmt::format("        type: gcs\n        service_account_key_path: {}\n", key_file));
  // Keeps the run from looking for a metadata server, as the fixture for the plugin's own tests
  // does.
  const Outcome outcome = project.karvo("run", "NO_GCE_CHECK=true");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("gs://reports/daily/numbers.csv"), std::string::npos) << outcome.out;
  EXPECT_EQ(object("reports/daily/numbers.csv"), kCsv);
}

}  // namespace
