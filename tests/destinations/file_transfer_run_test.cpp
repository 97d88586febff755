// `karvo run` delivering the sample project's product list with the built SFTP
// and FTP plugin programs to the loopback sshd and vsftpd: the way users meet
// these plugins, including the certificate checks against a trusted authority
// (SSL_CERT_FILE reaches the plugin through the host's environment).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "karvo-base/read_file.h"
#include "karvo-base/temp_dir.h"
#include "karvo-crypto/digest.h"
#include "karvo-crypto/random.h"
#include "tests/e2e/sample.h"
#include "tests/support/services.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::Outcome;
using karvo::test::SampleProject;
using karvo::test::service_var;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a sample project, a plugin folder that also holds the SFTP and FTP programs, and
// a remote folder with a random name. Results are read straight from disk under SSH_HOME, for FTP
// as well as SFTP, so both servers have to store into that same home folder.
class FileTransferRun : public ::testing::Test {
 protected:
  void SetUp() override {
    KARVO_REQUIRE_SAMPLE();
    // Skipping here leaves `folder_` empty, and TearDown still runs; it relies on that to know
    // there is nothing to remove.
    if (service_var("SSH_PORT").empty() || service_var("FTP_PORT").empty()) GTEST_SKIP() << "no sshd or vsftpd";
    // Six random bytes give twelve hex digits, which keeps runs that share a server out of each
    // other's files.
    folder_ = "karvo-run-" + karvo_crypto::hex(*karvo_crypto::random_bytes(6));
    karvo::test::link_sample_plugins(plugins_.path());
    for (const char* program : {KARVO_SFTP_PLUGIN, KARVO_FTP_PLUGIN}) {
      fs::create_symlink(program, plugins_.path() / fs::path(program).filename());
    }
    known_hosts_ = (plugins_.path() / "known_hosts").string();
    // An entry for a port other than 22 needs the `[host]:port` form. The file lists just the
    // ECDSA key, so the case that uses it passes only if the connection is checked against that
    // kind of key.
    std::ofstream(known_hosts_) << "[127.0.0.1]:" << service_var("SSH_PORT") << " "
                                << service_var("SSH_HOST_KEY_ECDSA") << "\n";
    std::string project = project_.read("karvo_project.yml");
    const std::string declared = "plugins: [";
    // Without this check a missing list would go wrong silently: npos plus the ten characters of
    // `declared` wraps round to 9, and the names would land in the middle of other text.
    ASSERT_NE(project.find(declared), std::string::npos);
    // Puts both names at the front of the list, so `plugins: [x` becomes `plugins: [sftp, ftp, x`.
    project.insert(project.find(declared) + declared.size(), "sftp, ftp, ");
    project_.write("karvo_project.yml", project);
  }
  void TearDown() override {
    std::error_code ignored;
    // With an empty `folder_` the path would be the home folder itself and `remove_all` would
    // empty it, hence the condition. The error code keeps a failed removal from throwing.
    if (!folder_.empty()) fs::remove_all(fs::path(service_var("SSH_HOME")) / folder_, ignored);
  }

  /// Runs the product list into the destination profile `target`, written as YAML lines.
  Outcome run(const std::string& type, const std::string& fields, const std::string& path) {
    // Appends to whatever profiles.yml holds now, so a second call would add a second
    // `destinations` block. Callers put the sample's own file back before each call.
    project_.write("profiles.yml", project_.read("profiles.yml") + "destinations:\n  drop:\n    target: dev\n"
                                                                    "    targets:\n      dev:\n        type: " +
                                       type + "\n" + fields);
    project_.write("reports/operations/products.yml",
                   "name: products\nqueries: [products]\noutput:\n  format: delimited\n  delimiter: \"|\"\n"
                   "  destination:\n    profile: drop\n    path: " +
                       path + "\n");
    // SSL_CERT_FILE names the authority that signed the test server's certificate; the FTPS cases
    // depend on it for their certificate check.
    return project_.karvo("run products", "KARVO_PLUGINS_DIR=" + plugins_.path().string() +
                                              " SSL_CERT_FILE=" + service_var("FTP_CA_FILE"));
  }
  std::string delivered(const std::string& relative) const {
    // The marker tells an absent file from an empty one when a comparison fails.
    return karvo::read_file(fs::path(service_var("SSH_HOME")) / relative).value_or("<missing>");
  }

  SampleProject project_;
  karvo::TempDir plugins_ = std::move(*karvo::TempDir::create("karvo-plugins-"));
  std::string folder_;
  std::string known_hosts_;
};

// Eight spaces place the key beside `type` under `dev`. Values are quoted but not escaped, so they
// can't contain a double quote or a backslash, and a port arrives as text: `port: "2222"`.
std::string line(const std::string& key, const std::string& value) {
  return "        " + key + ": \"" + value + "\"\n";
}

TEST_F(FileTransferRun, DeliversOverSftpAndFtp) {
  const std::string user = service_var("SSH_USER");
  const std::string sftp_common =
      line("host", "127.0.0.1") + line("port", service_var("SSH_PORT")) + line("username", user);
  const std::string ftp_common = line("host", "127.0.0.1") + line("username", user) +
                                 line("password", service_var("FTP_PASSWORD"));
  const struct {
    const char* name;
    const char* type;
    std::string fields;
  } cases[] = {
      {"sftp, key, listed by its ECDSA key",
       "sftp", sftp_common + line("private_key_path", service_var("SSH_CLIENT_KEY_RSA")) +
                   line("known_hosts_path", known_hosts_)},
      {"sftp, password, pinned", "sftp",
       sftp_common + line("password", service_var("SSH_PASSWORD")) +
           line("host_key_fingerprint", service_var("SSH_FINGERPRINT_ED25519"))},
      {"ftp, passive", "ftp", ftp_common + line("port", service_var("FTP_PORT"))},
      {"ftp, active", "ftp", ftp_common + line("port", service_var("FTP_PORT")) + line("passive", "no")},
      {"ftps, certificate checked", "ftp", ftp_common + line("port", service_var("FTPS_PORT")) + line("tls", "explicit")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new SampleProject supplies the untouched profiles, which removes the `destinations` block
    // that the previous case appended.
    project_.write("profiles.yml", SampleProject().read("profiles.yml"));
    // Numbered folders (`<folder_>/1/products.txt`, then `/2/`) keep a file from an earlier case
    // from passing for a later one. They don't exist yet, so the delivery has to create them.
    const std::string remote = folder_ + "/" + std::to_string(++n) + "/products.txt";
    const Outcome outcome = run(c.type, c.fields, remote);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(delivered(remote), karvo::test::expected("out/operations/products.txt"));
    // Both passwords are looked for whichever one the case uses, on the console and in the log. An
    // empty value would be found in any text and fail the check, so both have to be set in the
    // services.
    for (const std::string& secret : {service_var("SSH_PASSWORD"), service_var("FTP_PASSWORD")}) {
      EXPECT_FALSE(contains(outcome.out + outcome.err, secret));
      EXPECT_FALSE(contains(project_.read("logs/karvo.log"), secret));
    }
  }
}

TEST_F(FileTransferRun, RefusalsEndTheBinding) {
  const std::string user = service_var("SSH_USER");
  const std::string fingerprint = service_var("SSH_FINGERPRINT_ED25519");
  // The first row points at a known_hosts file that doesn't exist, and its message has to offer
  // the Ed25519 fingerprint for pinning. The second reaches a server whose certificate is for
  // another name; its text stops after `certificate verify failed: `, leaving the reason open.
  const struct {
    const char* name;
    const char* type;
    std::string fields;
    std::string message;
  } cases[] = {
      {"sftp, unknown host", "sftp",
       line("host", "127.0.0.1") + line("port", service_var("SSH_PORT")) + line("username", user) +
           line("password", service_var("SSH_PASSWORD")) + line("known_hosts_path", known_hosts_ + ".absent"),
       "the host key of 127.0.0.1:" + service_var("SSH_PORT") + " (" + fingerprint + ") isn't in " + known_hosts_ +
           ".absent; add it (ssh-keyscan) or pin `host_key_fingerprint: " + fingerprint + "`"},
      {"ftps, certificate for another name", "ftp",
       line("host", "127.0.0.1") + line("port", service_var("FTPS_OTHER_NAME_PORT")) + line("username", user) +
           line("password", service_var("FTP_PASSWORD")) + line("tls", "explicit"),
       "127.0.0.1:" + service_var("FTPS_OTHER_NAME_PORT") +
           " didn't accept explicit FTPS (AUTH TLS): certificate verify failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project_.write("profiles.yml", SampleProject().read("profiles.yml"));
    const Outcome outcome = run(c.type, c.fields, folder_ + "/products.txt");
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    // The message is searched for within both streams together, since the host adds its own text
    // around what the plugin reports.
    EXPECT_TRUE(contains(outcome.out + outcome.err, c.message)) << outcome.out << outcome.err;
    EXPECT_FALSE(contains(outcome.out + outcome.err, service_var("FTP_PASSWORD")));
  }
}

}  // namespace
