// Implementation details: the file is read in 8 MiB buffers. A file that
// ends inside the first buffer goes as one Put Blob; otherwise each buffer is
// a Put Block, up to eight in flight, and the end a Put Block List naming the
// blocks in file order. Memory stays at the buffer being filled plus the
// blocks in flight, whatever the file's size.
#include "plugins/object_store/azure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "karvo-base/unique_fd.h"
#include "karvo-crypto/base64.h"
#include "karvo-http/date.h"
#include "karvo-http/multi.h"
#include "karvo-http/status.h"
#include "plugins/object_store/file_chunks.h"
#include "plugins/object_store/azure_auth.h"
#include "plugins/object_store/error_reply.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kBufferBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kMaxBlocks = 50'000;
constexpr int kBlockIdDigits = 32;
constexpr std::size_t kBlocksInFlight = 8;
constexpr std::chrono::milliseconds kPollWait{100};

/// The Blob service's address: the target's endpoint, else the account's public one.
std::string service_address(const AzureTarget& target) {
  std::string service = target.endpoint.value_or(fmt::format("https://{}.blob.core.windows.net", target.account_name));
  while (!service.empty() && service.back() == '/') service.pop_back();
  return service;
}

std::string block_id(std::uint64_t index) {
  return karvo_crypto::base64_encode(fmt::format("{:0{}}", index, kBlockIdDigits));
}

/// The blob's writer: Put Blob and Put Block List on one connection, blocks
/// on connections of their own, up to kBlocksInFlight at once.
class BlobWriter {
 public:
  BlobWriter(const AzureTarget& target, AzureAuth auth, const Context& context, karvo_http::Handle handle,
             karvo_http::Multi multi)
      : target_(target),
        service_(service_address(target)),
        auth_(std::move(auth)),
        context_(context),
        handle_(std::move(handle)),
        multi_(std::move(multi)) {}

  karvo::Result<void> put_blob(std::string_view bytes) {
    return send(request({}, {{"x-ms-blob-type", "BlockBlob"}}, bytes));
  }
  /// Starts the block's request; waits first while kBlocksInFlight are under way.
  karvo::Result<void> put_block(std::string bytes) {
    while (in_flight_.size() >= kBlocksInFlight) {
      auto collected = collect();
      if (!collected) return collected;
    }
    auto handle = karvo_http::Handle::create(context_.http);
    if (!handle) return karvo::fail(handle.error());
    const std::uint64_t index = blocks_.size();
    blocks_.push_back(block_id(index));
    auto slot = std::make_unique<InFlight>(InFlight{std::move(*handle), std::move(bytes), {}});
    slot->request = request({{"comp", "block"}, {"blockid", blocks_.back()}}, {}, slot->bytes);
    auto started = multi_.start(slot->handle, slot->request, index);
    if (!started) return karvo::fail(started.error());
    in_flight_.emplace(index, std::move(slot));
    return {};
  }
  /// Waits for the blocks under way, then commits them in order.
  karvo::Result<void> put_block_list() {
    while (!in_flight_.empty()) {
      auto collected = collect();
      if (!collected) return collected;
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (const std::string& id : blocks_) body += "<Latest>" + id + "</Latest>";
    body += "</BlockList>";
    return send(request({{"comp", "blocklist"}}, {}, body));
  }
  /// Stops the blocks under way. Uncommitted blocks stay out of sight and
  /// the service drops them, so there is nothing more to cancel.
  void abort() {
    multi_.cancel_all();
    in_flight_.clear();
  }
  bool has_blocks() const { return !blocks_.empty(); }

 private:
  struct InFlight {
    karvo_http::Handle handle;
    std::string bytes;
    karvo_http::Request request;
  };

  karvo_http::Request request(std::vector<std::pair<std::string, std::string>> query,
                              std::vector<std::pair<std::string, std::string>> ms_headers, std::string_view bytes) {
    BlobRequest blob_request;
    blob_request.service = service_;
    blob_request.container = target_.path.bucket;
    blob_request.blob = target_.path.key;
    blob_request.query = std::move(query);
    blob_request.ms_headers = std::move(ms_headers);
    blob_request.content_length = bytes.size();
    const SignedRequest signed_request =
        authorise(blob_request, auth_, karvo_http::header_date(context_.now(), "GMT"));
    karvo_http::Request made;
    made.method = "PUT";
    made.url = signed_request.url;
    made.headers = signed_request.headers;
    made.headers.emplace_back("Expect:");
    stream_body(made, bytes);
    return made;
  }

  static karvo::Result<void> check(const karvo::Result<karvo_http::Reply, std::string>& reply) {
    if (!reply) return karvo::fail(reply.error());
    if (reply->status < 200 || reply->status > 299) return karvo::fail(describe_error_reply(reply->status, reply->body));
    return {};
  }
  karvo::Result<void> send(const karvo_http::Request& made) { return check(karvo_http::perform(handle_, made)); }

  /// Waits until at least one block has ended; the first refusal among them.
  karvo::Result<void> collect() {
    for (auto& finished : multi_.poll(kPollWait)) {
      in_flight_.erase(finished.tag);
      auto checked = check(finished.reply);
      if (!checked) return checked;
    }
    return {};
  }

  const AzureTarget& target_;
  std::string service_;
  AzureAuth auth_;
  const Context& context_;
  karvo_http::Handle handle_;
  karvo_http::Multi multi_;
  std::map<std::uint64_t, std::unique_ptr<InFlight>> in_flight_;
  std::vector<std::string> blocks_;
};

karvo::Result<void> copy(int fd, BlobWriter& writer) {
  while (true) {
    std::string buffer(kBufferBytes, '\0');
    auto count = fill_from(fd, buffer);
    if (!count) return karvo::fail(count.error());
    if (*count == buffer.size()) {
      auto started = writer.put_block(std::move(buffer));
      if (!started) return started;
      continue;
    }
    if (!writer.has_blocks()) return writer.put_blob(std::string_view(buffer.data(), *count));
    if (*count > 0) {
      buffer.resize(*count);
      auto started = writer.put_block(std::move(buffer));
      if (!started) return started;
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
  auto multi = karvo_http::Multi::create();
  if (!multi) return karvo::fail(multi.error());
  BlobWriter writer(target, std::move(*auth), context, std::move(*handle), std::move(*multi));
  auto copied = copy(file.get(), writer);
  if (!copied) {
    writer.abort();
    return karvo::fail(fmt::format("upload to {} failed: {}", location, copied.error()));
  }
  return {};
}

}  // namespace karvo_plugin_object_store
