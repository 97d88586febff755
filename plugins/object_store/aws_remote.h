// The AWS credential sources that ask a service: STS (an assumed role, with
// keys or a web identity token), the SSO portal, the container credentials
// endpoint and the instance metadata service (IMDSv2). Addresses come from
// the environment's overrides (AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL_SSO,
// AWS_ENDPOINT_URL, AWS_CONTAINER_CREDENTIALS_FULL_URI,
// AWS_EC2_METADATA_SERVICE_ENDPOINT), else AWS's own. Messages never quote a
// reply's credentials or a request's query.
#pragma once

#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/aws_chain.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

struct RoleRequest {
  std::string role_arn;
  std::string session_name;
  std::optional<std::string> external_id;
  /// Where STS is asked; nothing means us-east-1.
  std::optional<std::string> region;
};

karvo::Result<AwsCredentials, AwsError> sts_assume_role(const sigv4::Credentials& base, const RoleRequest& role,
                                                        const Context& context);
karvo::Result<AwsCredentials, AwsError> sts_web_identity(const std::string& token, const RoleRequest& role,
                                                         const Context& context);
karvo::Result<AwsCredentials, AwsError> sso_role_credentials(const std::string& access_token,
                                                             const std::string& account_id,
                                                             const std::string& role_name,
                                                             const std::string& sso_region, const Context& context);
/// Nothing when no container endpoint is configured.
karvo::Result<std::optional<AwsCredentials>, AwsError> container_credentials(const Context& context);
/// Nothing when AWS_EC2_METADATA_DISABLED is true.
karvo::Result<std::optional<AwsCredentials>, AwsError> instance_credentials(const Context& context);

/// Reads an ISO 8601 UTC time ("2024-01-02T03:04:05Z", fractions allowed).
std::optional<std::chrono::system_clock::time_point> parse_aws_time(std::string_view text);

}  // namespace karvo_plugin_object_store
