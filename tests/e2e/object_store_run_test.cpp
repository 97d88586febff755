// `karvo run` delivering to object storage: the sample project's product list
// uploaded to s3rver (scripts/services) by the built object-storage plugin,
// with keys from the profile and through the AWS credential chain.
#include <gtest/gtest.h>

#include "tests/e2e/sample.h"
#include "tests/support/services.h"

namespace {

using karvo::test::expected;
using karvo::test::Outcome;
using karvo::test::SampleProject;
using karvo::test::service_var;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string s3_object(const std::string& key) {
  return karvo::test::run_command("curl -s " + service_var("S3RVER_ENDPOINT") + "/" + service_var("S3RVER_BUCKET") +
                                  "/" + key)
      .out;
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

void deliver_products_to(const SampleProject& project, const std::string& profile, const std::string& path) {
  std::string declared = project.read("karvo_project.yml");
  replace_once(declared, "plugins: [", "plugins: [object_store, ");
  project.write("karvo_project.yml", declared);
  project.write("profiles.yml", project.read("profiles.yml") + R"(
destinations:
  lake:
    target: dev
    targets:
      dev:
        type: s3
        endpoint: "{{ env_var('S3_ENDPOINT') }}"
        bucket: karvo-test
        access_key_id: "{{ env_var('S3_KEY_ID') }}"
        secret_access_key: "{{ env_var('KARVO_SECRET_S3_KEY') }}"
  ambient:
    target: dev
    targets:
      dev:
        type: s3
        endpoint: "{{ env_var('S3_ENDPOINT') }}"
        region: eu-central-1
)");
  std::string report = project.read("reports/operations/products.yml");
  replace_once(report, "profile: local", "profile: " + profile);
  replace_once(report, "path: out/operations/products.txt", "path: " + path);
  project.write("reports/operations/products.yml", report);
}

std::string s3_environment() {
  return "S3_ENDPOINT=" + service_var("S3RVER_ENDPOINT") + " S3_KEY_ID=" + service_var("S3RVER_ACCESS_KEY_ID") +
         " KARVO_SECRET_S3_KEY=" + service_var("S3RVER_SECRET_ACCESS_KEY") + " AWS_EC2_METADATA_DISABLED=true";
}

TEST(ObjectStoreRun, DeliversWithTheProfilesKeys) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  deliver_products_to(project, "lake", "/e2e/keys/products.txt");
  const Outcome outcome = project.karvo("run products", s3_environment());
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(outcome.out, "s3://karvo-test/e2e/keys/products.txt")) << outcome.out;
  EXPECT_EQ(s3_object("e2e/keys/products.txt"), expected("out/operations/products.txt"));
  EXPECT_FALSE(contains(outcome.out + outcome.err, service_var("S3RVER_SECRET_ACCESS_KEY") + "\n"));
}

TEST(ObjectStoreRun, DeliversThroughTheCredentialChain) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  deliver_products_to(project, "ambient", "s3://karvo-test/e2e/chain/products.txt");
  const Outcome outcome =
      project.karvo("run products", s3_environment() + " AWS_ACCESS_KEY_ID=" + service_var("S3RVER_ACCESS_KEY_ID") +
                                        " AWS_SECRET_ACCESS_KEY=" + service_var("S3RVER_SECRET_ACCESS_KEY"));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(outcome.out, "s3://karvo-test/e2e/chain/products.txt")) << outcome.out;
  EXPECT_EQ(s3_object("e2e/chain/products.txt"), expected("out/operations/products.txt"));
}

TEST(ObjectStoreRun, ABadPathFailsTheBindingBeforeAnyUpload) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  deliver_products_to(project, "lake", "gs://karvo-test/products.txt");
  const Outcome outcome = project.karvo("run products", s3_environment());
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "`gs://karvo-test/products.txt` isn't a s3:// path")) << outcome.out;
}

}  // namespace
