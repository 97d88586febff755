// Implementation details: the copy reads up to 1 MiB at a time into the part being
// filled and only starts a multipart upload once a byte beyond the first full
// buffer turns up, so a file of exactly one buffer goes as a single PUT. Parts
// go out through the multi interface while the copy goes on; the copy waits
// when the parts in flight reach the plan's limit. Every failure after the
// upload started aborts it, including a refused last part or completion, so
// no invisible half-upload stays stored.
#include "plugins/object_store/s3.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <atomic>
#include <deque>
#include <map>
#include <thread>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "karvo-base/unique_fd.h"
#include "karvo-crypto/digest.h"
#include "karvo-http/multi.h"
#include "karvo-http/status.h"
#include "plugins/object_store/aws_chain.h"
#include "plugins/object_store/error_reply.h"
#include "plugins/object_store/s3_client.h"

namespace karvo_plugin_object_store {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBufferBytes = 8 * kMiB;
// Large reads straight into the part being filled: small ones cost a system
// call per few KiB, which at loopback speeds is most of the upload's time.
constexpr std::size_t kCopyBytes = 1024 * 1024;
constexpr std::size_t kMaxPartsInFlight = 8;
constexpr long kUploadBufferBytes = 512 * 1024;
constexpr std::uint64_t kMaxParts = 10000;
constexpr std::chrono::milliseconds kPollWait{200};
constexpr std::string_view kDefaultRegion = "us-east-1";

std::string system_text(int error) { return std::system_category().message(error); }

/// The outcome of a request S3 answered: nothing, or what the refusal says.
karvo::Result<karvo_http::Reply> accepted(karvo::Result<karvo_http::Reply, std::string> reply) {
  if (!reply) return karvo::fail(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return karvo::fail(describe_error_reply(reply->status, reply->body));
  return std::move(*reply);
}

class Sender {
 public:
  Sender(const S3Client& client, const karvo_http::Settings& settings) : client_(client), settings_(settings) {}

  karvo::Result<karvo_http::Reply> send(std::string method, sigv4::Pairs query, std::string body) {
    auto request = client_.request(std::move(method), std::move(query), std::move(body));
    if (!request) return karvo::fail(std::move(request.error()));
    if (!handle_) {
      auto handle = karvo_http::Handle::create(settings_);
      if (!handle) return karvo::fail(std::move(handle.error()));
      handle_.emplace(std::move(*handle));
    }
    return accepted(karvo_http::perform(*handle_, *request));
  }

 private:
  const S3Client& client_;
  const karvo_http::Settings& settings_;
  std::optional<karvo_http::Handle> handle_;
};

class MultipartUpload {
 public:
  static karvo::Result<std::unique_ptr<MultipartUpload>> begin(const S3Client& client, Sender& sender,
                                                                const karvo_http::Settings& settings,
                                                                std::size_t parts_in_flight) {
    auto multi = karvo_http::Multi::create();
    if (!multi) return karvo::fail(std::move(multi.error()));
    auto reply = sender.send("POST", {{"uploads", ""}}, "");
    if (!reply) return karvo::fail(std::move(reply.error()));
    pugi::xml_document document;
    document.load_buffer(reply->body.data(), reply->body.size());
    std::string upload_id = document.child("InitiateMultipartUploadResult").child("UploadId").text().as_string();
    if (upload_id.empty()) return karvo::fail("the service started a multipart upload without naming it");
    return std::unique_ptr<MultipartUpload>(
        new MultipartUpload(client, sender, settings, parts_in_flight, std::move(*multi), std::move(upload_id)));
  }

  /// Queues the part, first waiting for a free slot; fails with the first refused part.
  karvo::Result<void> send(std::string part) {
    while (hashing_.size() + in_flight_.size() >= parts_in_flight_) {
      if (auto done = collect(kPollWait); !done) return done;
    }
    auto pending = std::make_unique<Hashing>();
    pending->number = next_part_++;
    pending->body = std::move(part);
    Hashing* raw = pending.get();
    karvo_http::Multi* multi = &multi_;
    // The digest of a part takes as long as sending it: it runs beside the copy
    // and the parts in flight, and wakes the poll up when it is done.
    pending->worker = std::jthread([raw, multi] {
      raw->hash = karvo_crypto::sha256_hex(raw->body);
      raw->done.store(true, std::memory_order_release);
      multi->wakeup();
    });
    hashing_.push_back(std::move(pending));
    return {};
  }

  /// A buffer of `bytes` for the next part: a sent part's, so that a large
  /// file doesn't cost a fresh allocation (and its page faults) per part.
  /// Never more buffers than the parts in flight and the one being filled.
  karvo::Result<std::string> buffer(std::size_t bytes) {
    while (spare_.empty() && buffers_ > parts_in_flight_) {
      if (auto done = collect(kPollWait); !done) return karvo::fail(std::move(done.error()));
    }
    if (spare_.empty()) {
      ++buffers_;
      return std::string(bytes, '\0');
    }
    std::string reused = std::move(spare_.back());
    spare_.pop_back();
    reused.resize(bytes);
    return reused;
  }

  /// Moves the parts in flight along without waiting.
  karvo::Result<void> progress() { return collect(std::chrono::milliseconds(0)); }

  karvo::Result<void> complete() {
    while (!hashing_.empty() || !in_flight_.empty()) {
      if (auto done = collect(kPollWait); !done) return done;
    }
    std::string body = "<CompleteMultipartUpload>";
    for (const auto& [number, etag] : etags_) {
      body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", number, escaped(etag));
    }
    body += "</CompleteMultipartUpload>";
    auto reply = sender_.send("POST", {{"uploadId", upload_id_}}, std::move(body));
    if (!reply) return karvo::fail(std::move(reply.error()));
    // A completion can fail after its 200 status line went out; the body then is an error document.
    if (error_code(reply->body)) return karvo::fail(describe_error_reply(reply->status, reply->body));
    return {};
  }

  /// Cancels the parts in flight, then the upload; best effort, its outcome is dropped.
  void abort() {
    hashing_.clear();
    multi_.cancel_all();
    in_flight_.clear();
    (void)sender_.send("DELETE", {{"uploadId", upload_id_}}, "");
  }

 private:
  struct InFlight {
    karvo_http::Handle handle;
    karvo_http::Request request;
  };

  /// A part whose digest is being taken; the worker owns `hash` until `done`.
  struct Hashing {
    std::uint64_t number = 0;
    std::string body;
    std::string hash;
    std::atomic<bool> done = false;
    std::jthread worker;
  };

  MultipartUpload(const S3Client& client, Sender& sender, const karvo_http::Settings& settings,
                  std::size_t parts_in_flight, karvo_http::Multi multi, std::string upload_id)
      : client_(client),
        sender_(sender),
        settings_(settings),
        parts_in_flight_(parts_in_flight),
        multi_(std::move(multi)),
        upload_id_(std::move(upload_id)) {}

  static std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  karvo::Result<karvo_http::Handle> idle_handle() {
    if (idle_.empty()) {
      auto handle = karvo_http::Handle::create(settings_);
      if (!handle) return karvo::fail(std::move(handle.error()));
      // libcurl copies a body through this buffer: the default 64 KiB makes
      // eight times the calls for the same bytes.
      curl_easy_setopt(static_cast<CURL*>(handle->get()), CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
      return std::move(*handle);
    }
    karvo_http::Handle handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }

  /// Starts the parts whose digest is ready, in order.
  karvo::Result<void> start_hashed() {
    while (!hashing_.empty() && hashing_.front()->done.load(std::memory_order_acquire)) {
      std::unique_ptr<Hashing> part = std::move(hashing_.front());
      hashing_.pop_front();
      part->worker.join();
      auto handle = idle_handle();
      if (!handle) return karvo::fail(std::move(handle.error()));
      auto request = client_.request("PUT", {{"partNumber", std::to_string(part->number)}, {"uploadId", upload_id_}},
                                     std::move(part->body), std::move(part->hash));
      if (!request) return karvo::fail(std::move(request.error()));
      auto slot = std::make_unique<InFlight>(InFlight{std::move(*handle), std::move(*request)});
      if (auto started = multi_.start(slot->handle, slot->request, part->number); !started) {
        return karvo::fail(std::move(started.error()));
      }
      in_flight_.emplace(part->number, std::move(slot));
    }
    return {};
  }

  karvo::Result<void> collect(std::chrono::milliseconds wait) {
    if (auto started = start_hashed(); !started) return started;
    for (karvo_http::Finished& finished : multi_.poll(wait)) {
      auto found = in_flight_.find(finished.tag);
      idle_.push_back(std::move(found->second->handle));
      spare_.push_back(std::move(found->second->request.body));
      in_flight_.erase(found);
      auto reply = accepted(std::move(finished.reply));
      if (!reply) return karvo::fail(std::move(reply.error()));
      auto etag = karvo_http::header_value(*reply, "ETag");
      if (!etag) return karvo::fail(fmt::format("the service accepted part {} without an ETag", finished.tag));
      etags_[finished.tag] = std::move(*etag);
    }
    return start_hashed();
  }

  const S3Client& client_;
  Sender& sender_;
  const karvo_http::Settings& settings_;
  std::size_t parts_in_flight_;
  karvo_http::Multi multi_;
  std::string upload_id_;
  std::uint64_t next_part_ = 1;
  std::vector<karvo_http::Handle> idle_;
  std::vector<std::string> spare_;
  /// Part buffers made so far, the one the copy fills first included.
  std::size_t buffers_ = 1;
  std::deque<std::unique_ptr<Hashing>> hashing_;
  std::map<std::uint64_t, std::unique_ptr<InFlight>> in_flight_;
  std::map<std::uint64_t, std::string> etags_;
};

/// At most kCopyBytes, and no more than `room`; 0 at the end of the file.
karvo::Result<std::size_t> read_some(int fd, char* into, std::size_t room) {
  while (true) {
    ssize_t got = ::read(fd, into, std::min(room, kCopyBytes));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return karvo::fail(system_text(errno));
  }
}

/// Copies the file into parts; a failure after the multipart upload began aborts it.
karvo::Result<void> copy(int fd, const PartPlan& plan, const S3Client& client, Sender& sender,
                         const karvo_http::Settings& settings) {
  std::string buffer(plan.part_bytes, '\0');
  std::size_t filled = 0;
  std::unique_ptr<MultipartUpload> upload;
  auto fail_with = [&](std::string text) -> karvo::Result<void> {
    if (upload) upload->abort();
    return karvo::fail(std::move(text));
  };
  std::string spill(kCopyBytes, '\0');
  while (true) {
    const bool full = filled == buffer.size();
    auto got = full ? read_some(fd, spill.data(), spill.size()) : read_some(fd, buffer.data() + filled, buffer.size() - filled);
    if (!got) return fail_with(std::move(got.error()));
    if (*got == 0) break;
    if (!full) {
      filled += *got;
      if (upload) {
        if (auto moved = upload->progress(); !moved) return fail_with(std::move(moved.error()));
      }
      continue;
    }
    if (!upload) {
      auto begun = MultipartUpload::begin(client, sender, settings, plan.parts_in_flight);
      if (!begun) return karvo::fail(std::move(begun.error()));
      upload = std::move(*begun);
    }
    if (auto sent = upload->send(std::move(buffer)); !sent) return fail_with(std::move(sent.error()));
    auto next = upload->buffer(plan.part_bytes);
    if (!next) return fail_with(std::move(next.error()));
    buffer = std::move(*next);
    std::copy_n(spill.data(), *got, buffer.data());
    filled = *got;
  }
  buffer.resize(filled);
  if (!upload) {
    auto put = sender.send("PUT", {}, std::move(buffer));
    if (!put) return karvo::fail(std::move(put.error()));
    return {};
  }
  if (auto sent = upload->send(std::move(buffer)); !sent) return fail_with(std::move(sent.error()));
  if (auto done = upload->complete(); !done) return fail_with(std::move(done.error()));
  return {};
}

struct Credentialed {
  CredentialSource source;
  std::string region;
};

karvo::Result<Credentialed> credentials_for(const S3Target& target, const Context& context) {
  if (target.keys) {
    sigv4::Credentials keys{target.keys->access_key_id, target.keys->secret_access_key, target.keys->session_token};
    return Credentialed{[keys] { return karvo::Result<sigv4::Credentials>(keys); },
                        target.region.value_or(std::string(kDefaultRegion))};
  }
  auto chain = aws_chain(target.profile, context);
  if (!chain) return karvo::fail(std::move(chain.error()));
  std::string region = target.region.value_or(chain->region.value_or(std::string(kDefaultRegion)));
  std::shared_ptr<AwsCredentialProvider> provider = chain->provider;
  return Credentialed{[provider]() -> karvo::Result<sigv4::Credentials> {
                        auto fetched = provider->credentials();
                        if (!fetched) return karvo::fail(fmt::format("S3 credentials: {}", aws_error(fetched.error())));
                        return std::move(*fetched);
                      },
                      std::move(region)};
}

}  // namespace

PartPlan plan_parts(std::uint64_t file_bytes) {
  PartPlan plan{kBufferBytes, kMaxPartsInFlight};
  if (file_bytes <= kMaxParts * kBufferBytes) return plan;
  const std::uint64_t needed = (file_bytes + kMaxParts - 1) / kMaxParts;
  plan.part_bytes = static_cast<std::size_t>((needed + kMiB - 1) / kMiB * kMiB);
  plan.parts_in_flight = std::max<std::size_t>(1, kBufferBytes * kMaxPartsInFlight / plan.part_bytes);
  return plan;
}

karvo::Result<void> s3_upload(const S3Target& target, const std::string& local_path, const Context& context) {
  auto credentials = credentials_for(target, context);
  if (!credentials) return karvo::fail(std::move(credentials.error()));
  auto address = s3_address(target, credentials->region);
  if (!address) return karvo::fail(std::move(address.error()));
  S3Client client(std::move(*address), std::move(credentials->source), context.now);

  karvo::UniqueFd fd(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(errno)));
  if (S_ISDIR(info.st_mode)) return karvo::fail(fmt::format("can't read {}: {}", local_path, system_text(EISDIR)));

  Sender sender(client, context.http);
  auto copied = copy(fd.get(), plan_parts(static_cast<std::uint64_t>(info.st_size)), client, sender, context.http);
  if (!copied) return karvo::fail(fmt::format("upload to {} failed: {}", target.path.location, copied.error()));
  return {};
}

}  // namespace karvo_plugin_object_store
