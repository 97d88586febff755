// What a store's refusal says, for the second half of "upload to {} failed: {}":
// the status with its reason phrase, then the XML error body's code and
// message (S3 and Azure Blob both answer <Error><Code/><Message/></Error>),
// or the start of any other body with its white space squeezed. Nothing else
// of the body is quoted: details can echo signed request parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvo_plugin_object_store {

/// "HTTP 403 Forbidden: AccessDenied: Access Denied".
std::string describe_error_reply(long status, std::string_view body);

/// The code of an XML <Error> document, or nothing when the body isn't one
/// (S3 may answer a completion with 200 and an error document).
std::optional<std::string> error_code(std::string_view body);

}  // namespace karvo_plugin_object_store
