/*
 * Makes the test certificates by running openssl when get() is first called, then keeps their
 * folder and any error text for the rest of the program. The commands must run in this order,
 * because the ip and other certificates are signed with the ca.pem and ca.key that the first one
 * writes. A failing command doesn't stop those after it; its output is added to error_.
 */
#include "tests/support/certificates.h"

#include <fmt/format.h>

#include "karvo-base/temp_dir.h"
#include "tests/support/paths.h"

namespace karvo::test {

const Certificates& Certificates::get() {
  static const Certificates made;
  return made;
}

std::filesystem::path Certificates::path(const std::string& file) const { return dir_ / file; }

Certificates::Certificates() {
  // Lives as long as the test program, like the certificates made in it.
  static karvo::TempDir folder = *karvo::TempDir::create();
  dir_ = folder.path();
  // The keys are left unencrypted by -nodes, so openssl never stops to ask for a passphrase.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  const std::string dir = dir_.string();
  const std::string ca = fmt::format("-CA {0}/ca.pem -CAkey {0}/ca.key", dir);
  const std::string leaf = "-addext basicConstraints=critical,CA:FALSE";
  const std::string commands[] = {
      fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -subj /CN=karvo-test-ca",
                  key, dir, dir),
      fmt::format("openssl req -x509 {} {} -keyout {}/ip.key -out {}/ip.pem -subj /CN=127.0.0.1 "
                  "-addext subjectAltName=IP:127.0.0.1 {}",
                  key, ca, dir, dir, leaf),
      fmt::format(
          "openssl req -x509 {} {} -keyout {}/other.key -out {}/other.pem -subj /CN=other.example "
          "-addext subjectAltName=DNS:other.example {}",
          key, ca, dir, dir, leaf),
      fmt::format("openssl req -x509 {} -keyout {}/self.key -out {}/self.pem -subj /CN=127.0.0.1 "
                  "-addext subjectAltName=IP:127.0.0.1",
                  key, dir, dir),
  };
  for (const std::string& command : commands) {
    // run_command() captures stdout only, so the redirect is what brings openssl's messages on
    // stderr into error_.
    const CommandOutput outcome = run_command(command + " 2>&1");
    if (outcome.status != 0) error_ += outcome.out;
  }
}

}  // namespace karvo::test
