// Azure credentials that come from outside the profile: the environment's
// Azure variables (a token, an account key, a client secret or federated
// token, a shared access signature), else the host's managed identity, and the
// az command-line tool's login. Tokens are for the Blob service; messages
// never quote a secret, a token or an address's query.
#pragma once

#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/azure_auth.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// The resource tokens are asked for.
inline constexpr const char* kAzureStorageResource = "https://storage.azure.com";

/// What the environment offers, in the order AZURE_STORAGE_TOKEN, the
/// account key, a client secret, a federated token file, a shared access
/// signature; failing all, the managed identity's token.
karvo::Result<AzureAuth> environment_auth(const std::string& account, const Context& context);

/// A token from `az account get-access-token`, run without a shell.
karvo::Result<std::string> azure_cli_token(const Environment& env);

}  // namespace karvo_plugin_object_store
