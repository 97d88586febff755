// Inside karvo-http only: one request's options on an easy handle and the
// state its callbacks fill, shared by the one-at-a-time `perform` and the
// multi interface. Not part of the library's interface.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "karvo-base/result.h"
#include "karvo-http/client.h"

namespace karvo_http::detail {

struct SlistDeleter {
  void operator()(curl_slist* list) const;
};

struct Transfer {
  const Request& request;
  Reply reply;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  char error[CURL_ERROR_SIZE] = {};
};

/// Sets every option of the request on the handle, pointing at `transfer`,
/// which must stay in place until conclude().
void prepare(CURL* curl, Transfer& transfer);

/// Unhooks the handle from `transfer` and gives the outcome of `code`.
karvo::Result<Reply, std::string> conclude(CURL* curl, Transfer& transfer, CURLcode code);

}  // namespace karvo_http::detail
