// The shared AWS config and credentials files, read into profiles: the config
// file's "[default]" and "[profile name]" sections and "[sso-session name]"
// sections, the credentials file's "[name]" sections, credentials-file values
// winning. A missing file is an empty one; a line that is no section, setting
// or comment makes the file invalid, and the message never quotes the line.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/aws_chain.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

using AwsSettings = std::map<std::string, std::string>;

struct AwsProfiles {
  std::map<std::string, AwsSettings> profiles;
  std::map<std::string, AwsSettings> sso_sessions;
};

/// AWS_CONFIG_FILE, else ~/.aws/config.
std::string aws_config_path(const Environment& env);
/// AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials.
std::string aws_credentials_path(const Environment& env);

karvo::Result<AwsProfiles, AwsError> load_aws_profiles(const Environment& env);

/// Reads one file's text; `credentials_file` selects that file's section names.
karvo::Result<void, std::string> parse_aws_file(std::string_view text, bool credentials_file, AwsProfiles& into);

/// The setting of a profile, nothing when absent or empty.
std::optional<std::string> aws_setting(const AwsSettings& settings, const std::string& name);

}  // namespace karvo_plugin_object_store
