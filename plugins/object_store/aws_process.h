// credential_process: the user's own command from an AWS profile, split into
// words as a POSIX shell would (quotes and backslashes) but run without a
// shell, whose standard output is a JSON document with the credentials.
// Neither its output nor its error output is quoted in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "plugins/object_store/aws_chain.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

karvo::Result<AwsCredentials, AwsError> credential_process(const std::string& command, const Context& context);

/// Fails on an unclosed quote or a trailing backslash.
karvo::Result<std::vector<std::string>> split_command(std::string_view command);

/// The credentials of the command's output ("Version": 1).
karvo::Result<AwsCredentials> parse_process_output(std::string_view output);

}  // namespace karvo_plugin_object_store
