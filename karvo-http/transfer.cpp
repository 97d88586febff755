// Implementation details: a body without a Content-Type header of the
// caller's goes without one (libcurl would otherwise call every body a form).
// Header lines are collected per response, so only the final response's
// headers are kept after redirects and interim 1xx replies.
#include "karvo-http/transfer.h"

#include <algorithm>
#include <cctype>

namespace karvo_http::detail {
namespace {

// Gathers the body in the reply, or streams it to the request's write_body when there is one, in
// which case reply.body stays empty.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (!transfer.request.write_body) {
    transfer.reply.body.append(data, bytes);
    return bytes;
  }
  // libcurl takes a count other than the one it passed as a failed write and ends the transfer, so
  // a false from write_body stops the download.
  return transfer.request.write_body(std::string_view(data, bytes)) ? bytes : 0;
}

// Installed only when read_body is set, hence no check here; returning 0 tells libcurl that the
// body is complete.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  return transfer.request.read_body(buffer, size * count);
}

// libcurl calls this when it must send the body again, for instance after a redirect. Only a
// return to the very start is supported; CANTSEEK says that seeking isn't possible, while FAIL
// ends the transfer.
int on_seek(void* context, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (offset != 0 || origin != SEEK_SET || !transfer.request.rewind_body) return CURL_SEEKFUNC_CANTSEEK;
  return transfer.request.rewind_body() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A status line opens each response, so whatever an earlier one left is dropped here.
  if (line.starts_with("HTTP/")) {
    transfer.reply.headers.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  transfer.reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimmed(line.substr(colon + 1))));
  return bytes;
}

// The length check makes both the index and the comparison stay inside `line`. For "Content-Type",
// 12 characters long, the colon must be at index 12, so "Content-Type-X: a" doesn't match.
bool names_header(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

/// The method and body; every option a previous request on the handle may have set is reset first.
void set_body(CURL* curl, const Request& request, Transfer& transfer) {
  // Setting POSTFIELDS, even to null, makes the request a POST: HTTPGET goes last.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  // -1 means the size isn't known, and it stays that way for a read_body given without body_bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  // Also clears the NOBODY that an earlier HEAD left on the handle.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  const bool has_body = request.read_body || !request.body.empty();
  if (request.method == "GET" && !has_body) return;
  // Returns before the body is looked at, so a body given with HEAD isn't sent.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (has_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.read_body) {
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
      if (request.body_bytes) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*request.body_bytes));
      }
    } else {
      // libcurl keeps this pointer without copying the bytes, so the request's body must stay
      // unchanged until the transfer ends. The explicit size lets it contain null bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  // The options above choose only whether a body is sent; this puts the method's name on the
  // request. PUT with a body is a POST renamed, and DELETE or POST without one is a GET renamed.
  if (request.method != "POST" || !has_body) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

}  // namespace

void SlistDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

void prepare(CURL* curl, Transfer& transfer) {
  const Request& request = transfer.request;
  bool has_content_type = false;
  for (const std::string& line : request.headers) {
    // Appending returns the list's head, which is new only for the first line; release() keeps the
    // old head from being freed while it is still part of the list.
    transfer.headers.reset(curl_slist_append(transfer.headers.release(), line.c_str()));
    has_content_type = has_content_type || names_header(line, "Content-Type");
  }
  const bool has_body = request.read_body || !request.body.empty();
  if (has_body && !has_content_type) {
    // A header name with nothing after the colon tells libcurl to leave that header out.
    transfer.headers.reset(curl_slist_append(transfer.headers.release(), "Content-Type:"));
  }
  // Lets conclude() tell whether libcurl wrote a message during this transfer.
  transfer.error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers.get());
  // When on, a status of 400 or above ends the transfer with an error code, so conclude() gives an
  // error instead of a Reply.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  set_body(curl, request, transfer);
}

karvo::Result<Reply, std::string> conclude(CURL* curl, Transfer& transfer, CURLcode code) {
  // The handle outlives the transfer: nothing may keep pointing at it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    // The buffer's message is about this very failure; the general text for the code is used only
    // when libcurl left the buffer empty.
    return karvo::unexpected(std::string(transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(code)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
  // Moves the reply out, so a transfer can be concluded for its reply only once.
  return std::move(transfer.reply);
}

}  // namespace karvo_http::detail
