// The AWS credential chain for `s3` profiles without keys, as AWS tools look
// credentials up: the environment's keys, then the chosen profile of the
// shared config and credentials files (static keys, assumed roles through
// STS, SSO, credential_process, web identity), then web identity from the
// environment, container credentials and the instance metadata service
// (IMDSv2). Every address and file comes from the Context's environment, so
// tests point each at loopback or switch it off.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"
#include "plugins/object_store/sigv4.h"

namespace karvo_plugin_object_store {

/// A credential failure and what caused it, outermost cause first.
struct AwsError {
  std::string text;
  std::vector<std::string> causes;
};

/// The error's text followed by ": cause" for each cause not already in it.
std::string aws_error(const AwsError& error);

/// Credentials that may expire; nothing for keys that don't.
struct AwsCredentials {
  sigv4::Credentials keys;
  std::optional<std::chrono::system_clock::time_point> expires;
};

/// Hands out the chain's credentials, looking them up again shortly before
/// they expire. Lives as long as the delivery's S3 client.
class AwsCredentialProvider {
 public:
  AwsCredentialProvider(std::optional<std::string> profile, Context context)
      : profile_(std::move(profile)), context_(std::move(context)) {}

  karvo::Result<sigv4::Credentials, AwsError> credentials();

 private:
  std::optional<std::string> profile_;
  Context context_;
  std::optional<AwsCredentials> cached_;
};

struct AwsChain {
  // Shared with the S3 client's credential source, which outlives this value.
  std::shared_ptr<AwsCredentialProvider> provider;
  std::optional<std::string> region;
};

/// Builds the chain for the profile (nothing: AWS_PROFILE, else "default"),
/// fetches credentials once and finds the region; fails with the message that
/// names every source tried.
karvo::Result<AwsChain> aws_chain(const std::optional<std::string>& profile, const Context& context);

}  // namespace karvo_plugin_object_store
