// Implementation details: the whole of a chunk counts as received on a 308
// (the reply's Range header is not read), so a server that keeps part of a
// chunk makes the last PUT fail rather than the object come out short.
#include "plugins/object_store/gcs_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/read_file.h"
#include "karvo-base/unique_fd.h"
#include "karvo-http/status.h"
#include "plugins/object_store/file_chunks.h"
#include "karvo-http/url.h"
#include "karvo-protocol/util/percent_encode.h"
#include "karvo-text/first_chars.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kChunkBytes = 8 * 1024 * 1024;
constexpr std::size_t kQuotedBodyChars = 300;
constexpr long kResumeIncomplete = 308;

karvo::Error upload_failed(const std::string& location, const std::string& reason) {
  return fmt::format("upload to {} failed: {}", location, reason);
}

std::string status_text(long status, bool with_phrase) {
  const std::string_view phrase = karvo_http::reason_phrase(status);
  if (!with_phrase || phrase.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, phrase);
}

// The opening POST asks for the reason phrase and the chunks don't, so a 403 starts "HTTP 403
// Forbidden: " for the first and "HTTP 403: " for the second.
karvo::Error refused(const std::string& location, const karvo_http::Reply& reply, bool with_phrase) {
  return upload_failed(location, fmt::format("HTTP {}: {}", status_text(reply.status, with_phrase),
                                             karvo_text::first_chars(reply.body, kQuotedBodyChars)));
}

// Tab passes, other control characters don't. Bytes above 0x7F fail whether char is signed or not:
// as negative values they are below 0x20, as positive ones above 0x7E.
bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

// Decides where the file's bytes and the bearer token may go, so the checks run before any chunk
// is sent. An absent, empty or unprintable Location gets one shared message, which doesn't repeat
// the server's text.
karvo::Result<UploadSession> upload_session(const karvo_http::Reply& reply, const std::string& base_address) {
  auto location = karvo_http::header_value(reply, "Location");
  if (!location || location->empty() || !is_printable_ascii(*location)) {
    return karvo::fail(std::string("the server didn't start an upload session"));
  }
  const auto session = karvo_http::origin_of(*location);
  if (!session) return karvo::fail(std::string("the server's upload session address isn't an http or https address"));
  const auto base = karvo_http::origin_of(base_address);
  // An https base must not be led to plain http, where the file would travel unencrypted. An http
  // base may get a session of either scheme.
  if (base && base->scheme == "https" && session->scheme == "http") {
    return karvo::fail(std::string("the server's upload session address leaves https for plain http"));
  }
  // A session on another origin is still used, but without the token. If the base address has no
  // origin that can be read, the token is withheld as well.
  return UploadSession{*location, base && *base == *session};
}

namespace {

karvo::Result<karvo_http::Reply, std::string> open_session(karvo_http::Handle& handle, const ResumableUpload& upload,
                                                          std::uint64_t size) {
  karvo_http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=resumable&name={}", upload.base_address,
                            karvo_protocol::util::percent_encode(upload.bucket, false),
                            karvo_protocol::util::percent_encode(upload.key, false));
  // The size announced here is the same number that later stands after the slash in each
  // Content-Range.
  request.headers = {fmt::format("X-Upload-Content-Length: {}", size), "Content-Type: application/json"};
  if (upload.token && !upload.token->empty()) request.headers.push_back("Authorization: Bearer " + *upload.token);
  request.body = "{}";
  return karvo_http::perform(handle, request);
}

// The request borrows the caller's bytes, so it must be finished before the buffer is filled
// again; perform is called here for that reason, and the request doesn't leave this function.
karvo::Result<karvo_http::Reply, std::string> put_chunk(karvo_http::Handle& handle, const UploadSession& session,
                                                       const ResumableUpload& upload, const std::string& range,
                                                       std::string_view bytes) {
  karvo_http::Request request;
  request.method = "PUT";
  request.url = session.address;
  // No "Expect: 100-continue" round trip before each chunk.
  request.headers = {"Content-Range: " + range, "Expect:"};
  if (session.send_token && upload.token && !upload.token->empty()) {
    request.headers.push_back("Authorization: Bearer " + *upload.token);
  }
  stream_body(request, bytes);
  return karvo_http::perform(handle, request);
}

// Sends the file in order through one descriptor, whose own position moves on with each read;
// offset serves just for the ranges. A 20 MiB file takes three PUTs: bytes 0-8388607,
// 8388608-16777215 and 16777216-20971519, each followed by /20971520.
karvo::Result<std::string> send_chunks(karvo_http::Handle& handle, const UploadSession& session,
                                       const ResumableUpload& upload, std::uint64_t size) {
  karvo::UniqueFd file(::open(upload.local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return karvo::fail(system_error(errno));
  std::string buffer(kChunkBytes, '\0');
  std::uint64_t offset = 0;
  while (true) {
    auto count = fill_from(file.get(), buffer);
    if (!count) return karvo::fail(count.error());
    const std::uint64_t n = *count;
    const std::string range =
        n == 0 ? fmt::format("bytes */{}", size) : fmt::format("bytes {}-{}/{}", offset, offset + n - 1, size);
    // This is false for the chunk that reaches the size, even a full one: an 8 MiB file ends with
    // its first PUT and no empty request follows.
    const bool bytes_remain = offset + n < size;
    auto reply = put_chunk(handle, session, upload, range, std::string_view(buffer.data(), n));
    if (!reply) return karvo::fail(upload_failed(upload.location, reply.error()));
    // A 308 asks for more, so it is progress just while bytes remain. After the last chunk it
    // means the object isn't complete, and it falls through to the refusal below.
    if (reply->status == kResumeIncomplete && bytes_remain) {
      offset += n;
      continue;
    }
    if (reply->status == 200 || reply->status == 201) return upload.location;
    return karvo::fail(refused(upload.location, *reply, false));
  }
}

}  // namespace

std::string gcs_base_address(const std::optional<std::string>& endpoint, const std::optional<std::string>& key_path) {
  std::string base = kGcsPublicBase;
  if (endpoint) {
    base = *endpoint;
  } else if (key_path) {
    auto text = karvo::read_file(*key_path);
    // Parsing runs without exceptions. Invalid JSON gives a discarded value and an unreadable file
    // a null one; neither is an object, so both leave the public address in place.
    const auto key = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (key.is_object() && key.contains("gcs_base_url") && key["gcs_base_url"].is_string()) {
      base = key["gcs_base_url"].get<std::string>();
    }
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The size is taken first, so a missing file fails before any session is opened. One handle then
// carries the opening POST and all chunk PUTs, and the session address links the two steps.
karvo::Result<std::string> resumable_upload(const ResumableUpload& upload, const karvo_http::Settings& http) {
  std::error_code error;
  // The overload with an error code is used so that a failure becomes a result instead of an
  // exception.
  const std::uint64_t size = std::filesystem::file_size(upload.local_path, error);
  if (error) return karvo::fail(fmt::format("can't read {}: {}", upload.local_path, error.message()));
  auto handle = karvo_http::Handle::create(http);
  if (!handle) return karvo::fail(handle.error());
  auto opened = open_session(*handle, upload, size);
  if (!opened) return karvo::fail(upload_failed(upload.location, opened.error()));
  if (opened->status < 200 || opened->status > 299) return karvo::fail(refused(upload.location, *opened, true));
  auto session = upload_session(*opened, upload.base_address);
  if (!session) return karvo::fail(upload_failed(upload.location, session.error()));
  return send_chunks(*handle, *session, upload, size);
}

}  // namespace karvo_plugin_object_store
