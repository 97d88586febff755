// The pieces of a file that uploads send in one request each: a buffer filled
// from the file until it is full or the file ends, and a request body streamed
// from such a buffer without another copy of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-http/client.h"

namespace karvo_plugin_object_store {

/// Reads until `buffer` is full or the file ends: the count, or the system's reason.
karvo::Result<std::size_t> fill_from(int fd, std::string& buffer);

/// Streams `bytes` as the request's body, with its length; the bytes must outlive the request.
void stream_body(karvo_http::Request& request, std::string_view bytes);

}  // namespace karvo_plugin_object_store
