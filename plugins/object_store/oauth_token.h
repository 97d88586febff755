// The token requests that Google and Azure credentials share: a form POSTed
// to a token endpoint, and a JSON reply whose member holds the bearer token.
// Messages name the endpoint without its query and quote at most 300
// characters of a refusal; a token is never quoted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-http/client.h"

namespace karvo_plugin_object_store {

/// The address without its query or fragment, fit for a message.
std::string without_query(std::string_view url);

/// `name=value` pairs joined with '&', each value percent-encoded.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

/// POSTs the form to `url`; `where` names the endpoint in messages.
karvo::Result<std::string> post_for_token(const karvo_http::Settings& settings, const std::string& url,
                                          const std::string& form, const std::string& where);

/// GETs `url` with the headers; for metadata and managed-identity endpoints.
karvo::Result<std::string> get_token(const karvo_http::Settings& settings, const std::string& url,
                                     const std::vector<std::string>& headers, const std::string& where);

/// The string member `member` of a JSON reply, when the status is 2xx.
karvo::Result<std::string> read_token_reply(const karvo::Result<karvo_http::Reply, std::string>& reply,
                                            const std::string& where, const char* member = "access_token");

}  // namespace karvo_plugin_object_store
