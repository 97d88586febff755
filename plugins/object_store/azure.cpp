// Implementation details: the file goes through one 8 MiB buffer. A file that
// ends inside the first buffer goes as one Put Blob; otherwise each full
// buffer is a Put Block and the end a Put Block List. Blocks go one at a
// time: Azure keeps uncommitted blocks out of sight and drops them after a
// week, so a failed upload has nothing of its own to cancel.
#include "plugins/object_store/azure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "karvo-base/unique_fd.h"
#include "karvo-crypto/base64.h"
#include "karvo-http/status.h"
#include "plugins/object_store/file_chunks.h"
#include "plugins/object_store/azure_auth.h"
#include "plugins/object_store/error_reply.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kBufferBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kMaxBlocks = 50'000;
constexpr int kBlockIdDigits = 32;

std::string http_date(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

/// The Blob service's address: the target's endpoint, else the account's public one.
std::string service_address(const AzureTarget& target) {
  std::string service = target.endpoint.value_or(fmt::format("https://{}.blob.core.windows.net", target.account_name));
  while (!service.empty() && service.back() == '/') service.pop_back();
  return service;
}

std::string block_id(std::uint64_t index) {
  return karvo_crypto::base64_encode(fmt::format("{:0{}}", index, kBlockIdDigits));
}

/// The blob's writer: the signed requests of one upload on one connection.
class BlobWriter {
 public:
  BlobWriter(const AzureTarget& target, AzureAuth auth, karvo_http::Handle handle, Clock now)
      : target_(target),
        service_(service_address(target)),
        auth_(std::move(auth)),
        handle_(std::move(handle)),
        now_(now) {}

  karvo::Result<void> put_blob(std::string_view bytes) {
    return send({}, {{"x-ms-blob-type", "BlockBlob"}}, bytes);
  }
  karvo::Result<void> put_block(std::string_view bytes) {
    const std::string id = block_id(blocks_.size());
    auto sent = send({{"comp", "block"}, {"blockid", id}}, {}, bytes);
    if (!sent) return sent;
    blocks_.push_back(id);
    return {};
  }
  karvo::Result<void> put_block_list() {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (const std::string& id : blocks_) body += "<Latest>" + id + "</Latest>";
    body += "</BlockList>";
    return send({{"comp", "blocklist"}}, {}, body);
  }
  bool has_blocks() const { return !blocks_.empty(); }

 private:
  karvo::Result<void> send(std::vector<std::pair<std::string, std::string>> query,
                           std::vector<std::pair<std::string, std::string>> ms_headers, std::string_view bytes) {
    BlobRequest blob_request;
    blob_request.service = service_;
    blob_request.container = target_.path.bucket;
    blob_request.blob = target_.path.key;
    blob_request.query = std::move(query);
    blob_request.ms_headers = std::move(ms_headers);
    blob_request.content_length = bytes.size();
    const SignedRequest signed_request =
        authorise(blob_request, auth_, http_date(now_()));
    karvo_http::Request request;
    request.method = "PUT";
    request.url = signed_request.url;
    request.headers = signed_request.headers;
    request.headers.emplace_back("Expect:");
    stream_body(request, bytes);
    auto reply = karvo_http::perform(handle_, request);
    if (!reply) return karvo::fail(reply.error());
    if (reply->status < 200 || reply->status > 299) return karvo::fail(describe_error_reply(reply->status, reply->body));
    return {};
  }

  const AzureTarget& target_;
  std::string service_;
  AzureAuth auth_;
  karvo_http::Handle handle_;
  Clock now_;
  std::vector<std::string> blocks_;
};

karvo::Result<void> copy(int fd, BlobWriter& writer) {
  std::string buffer(kBufferBytes, '\0');
  while (true) {
    auto count = fill_from(fd, buffer);
    if (!count) return karvo::fail(count.error());
    const std::string_view bytes(buffer.data(), *count);
    if (*count == buffer.size()) {
      auto sent = writer.put_block(bytes);
      if (!sent) return sent;
      continue;
    }
    if (!writer.has_blocks()) return writer.put_blob(bytes);
    if (!bytes.empty()) {
      auto sent = writer.put_block(bytes);
      if (!sent) return sent;
    }
    return writer.put_block_list();
  }
}

}  // namespace

karvo::Result<void> azure_upload(const AzureTarget& target, const std::string& local_path, const Context& context) {
  // A key that isn't base64 is a configuration the client refuses before it opens the file.
  if (const auto* key = std::get_if<AzureAccountKey>(&target.credential)) {
    auto signing = shared_key(target.account_name, key->key);
    if (!signing) return karvo::fail(signing.error());
  }
  karvo::UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return karvo::fail(fmt::format("can't read {}: {}", local_path, std::strerror(errno)));
  const std::string& location = target.path.location;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxBlocks * kBufferBytes) {
    return karvo::fail(fmt::format("upload to {} failed: the file is {} bytes, more than the {} bytes of the {} "
                                   "blocks of 8 MiB that one upload can hold",
                                   location, info.st_size, kMaxBlocks * kBufferBytes, kMaxBlocks));
  }
  auto auth = azure_auth(target, context);
  if (!auth) return karvo::fail(fmt::format("upload to {} failed: {}", location, auth.error()));
  auto handle = karvo_http::Handle::create(context.http);
  if (!handle) return karvo::fail(handle.error());
  BlobWriter writer(target, std::move(*auth), std::move(*handle), context.now);
  auto copied = copy(file.get(), writer);
  if (!copied) return karvo::fail(fmt::format("upload to {} failed: {}", location, copied.error()));
  return {};
}

}  // namespace karvo_plugin_object_store
